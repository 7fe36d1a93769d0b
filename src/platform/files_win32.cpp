// The input and the outputs on Windows, and which way each output is
// written: a new file beside the old one, moved over it once complete, or
// the complete new list copied over the old file where no new file can
// take its place. The old file is never cut before the new list is whole.
#include "platform/files.hpp"

#include "platform/attributes_win32.hpp"
#include "platform/handle_win32.hpp"
#include "platform/path_win32.hpp"
#include "platform/replacement_win32.hpp"

#include <string>

namespace platform {

// Files here are found by their full paths, which name their place; the
// share modes of the input's handle keep other writers out while it is read.
struct input_file {
    file_handle file = no_handle;  // open for reading until the run lets go of it
    file_id id;                    // the file opened
    std::string place;             // its full path

    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file()
    {
        if (file != no_handle)
            close(file);
    }
};

void input_file_release::operator()(input_file* input) const noexcept
{
    delete input;
}

input open_input_file(const char* path)
{
    input opened(new input_file);
    BY_HANDLE_FILE_INFORMATION info;
    if (!open_for_reading(path, opened->file) || !GetFileInformationByHandle(handle_of(opened->file), &info))
        return nullptr;
    opened->id = id_of(info);
    opened->place = full_path(path);
    return opened;
}

file_handle input_handle(const input_file& input)
{
    return input.file;
}

void let_go(input_file& input)
{
    if (input.file != no_handle)
        close(input.file);
    input.file = no_handle;
}

bool open_output(const char* path, const input_file& input, output_file& out)
{
    out = {};
    std::string target = full_path(path);
    if (!names_input(path, target, input.id, input.place))
        return create_for_writing(path, out.file);
    // The checks of a truncating open come first: a read-only file, or one
    // held open for writing elsewhere, is refused here.
    HANDLE old = CreateFileA(path, GENERIC_WRITE | GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (old == INVALID_HANDLE_VALUE)
        return false;
    if (std::string followed = final_path(old); !followed.empty())
        target = followed;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(old, &info)) {
        CloseHandle(old);
        return false;
    }
    std::optional<output_file> started;
    if (info.nNumberOfLinks == 1)
        started = start_replacement(old, target, info, output_kind::rename_over);
    // Another hard link, a folder that takes no new file, or what the old
    // file carries that a new one cannot: the list is staged whole, to be
    // copied over the old file on close.
    if (!started)
        started = start_replacement(old, target, info, output_kind::copy_over);
    if (!started) {
        CloseHandle(old);
        return false;
    }
    out = std::move(*started);
    return true;
}

}  // namespace platform
