// The input and the outputs on Windows, and which way each output is
// written: a new file beside the old one, moved over it once complete, or
// the complete new list copied over the old file where no new file can
// take its place. The old file is never cut before the new list is whole.
#include "platform/files.hpp"

#include "platform/attributes_win32.hpp"
#include "platform/copy_over_win32.hpp"
#include "platform/handle_win32.hpp"
#include "platform/old_file_win32.hpp"
#include "platform/path_win32.hpp"
#include "platform/rename_over_win32.hpp"

#include <string>

namespace platform {

void (*replace_step_hook)(replace_step step) = nullptr;

void old_file_release::operator()(old_file* old) const noexcept
{
    delete old;
}

void read_guard_release::operator()(read_guard* guard) const noexcept
{
    delete guard;
}

void end_reading(open_input& input)
{
    input.guard.reset();
}

bool open_input_file(const char* path, open_input& input)
{
    input = {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!open_for_reading(path, input.file))
        return false;
    if (!GetFileInformationByHandle(handle_of(input.file), &info)) {
        close(input.file);
        input.file = no_handle;
        return false;
    }
    // Files here are found by their full paths, which name their place.
    input.id = id_of(info);
    input.route = {file_place{0, 0, full_path(path)}};
    return true;
}

bool open_output(const char* path, open_input& input, output_file& out)
{
    out = {};
    std::string target = full_path(path);
    if (input.route.empty() || !names_input(path, target, input))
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
    out.old.reset(new old_file);
    out.old->path = target;
    out.old->id = id_of(info);
    out.old->attributes = attributes_to_keep(info);
    if (info.nNumberOfLinks == 1 && start_rename_over(old, out)) {
        CloseHandle(old);
        // No handle may hold the list as the new one moves over it, so the
        // input, read in full by now, is let go.
        if (input.file != no_handle)
            close(input.file);
        input.file = no_handle;
        return true;
    }
    // Another hard link, a folder that takes no new file, or what the old
    // file carries that a new one cannot: the list is staged whole, to be
    // copied over the old file on close.
    if (start_copy_over(old, out))
        return true;
    CloseHandle(old);
    out.old.reset();
    return false;
}

}  // namespace platform
