// Replacing the input on Windows: a new file beside the old one, renamed
// over it once complete, or copied into it where the system refuses to
// replace a file that is held open.
#include "platform/replace.hpp"

#include "platform/handle_win32.hpp"
#include "platform/path_win32.hpp"
#include "platform/replacement_win32.hpp"

#include <string>

namespace platform {

void (*replace_step_hook)(replace_step step) = nullptr;

bool open_input_file(const char* path, open_input& input)
{
    // Files here are found by their full paths, which name their place.
    input = {};
    if (!open_for_reading(path, input.file))
        return false;
    input.route = {file_place{0, 0, full_path(path)}};
    return true;
}

bool open_output(const char* path, const open_input& input, output_file& out)
{
    out = {};
    if (input.file == no_handle)
        return create_for_writing(path, out.file);
    std::string target = full_path(path);
    if (!names_input(path, target, input))
        return create_for_writing(path, out.file);
    // The checks of a truncating open come first: a read-only file, or one
    // held open for writing elsewhere, is refused here.
    HANDLE check =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (check == INVALID_HANDLE_VALUE)
        return false;
    if (std::string followed = final_path(check); !followed.empty())
        target = followed;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(check, &info) && info.nNumberOfLinks == 1) {
        if (start_replacement(target, info, out)) {
            CloseHandle(check);
            return true;
        }
        if (GetLastError() != ERROR_ACCESS_DENIED) {
            CloseHandle(check);
            return false;
        }
    }
    // Written in place, as any other output: truncated from the start.
    if (!SetEndOfFile(check)) {
        CloseHandle(check);
        return false;
    }
    out.file = file_of(check);
    return true;
}

bool close_output(output_file& out, bool complete)
{
    if (out.kind == output_kind::plain)
        return close(out.file) && complete;
    return finish_replacement(out, complete);
}

}  // namespace platform
