#include "platform/rename_over_win32.hpp"

#include "platform/attributes_win32.hpp"
#include "platform/copy_over.hpp"
#include "platform/hidden_file_win32.hpp"
#include "platform/old_file_win32.hpp"
#include "platform/path_win32.hpp"

#include <vector>

namespace platform {

namespace {

// Renames the open file `new_file` over `target` where the system lets a file
// held open elsewhere be replaced (Windows 10 and later).
bool rename_over(HANDLE new_file, const std::string& target)
{
    int length = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return false;
    std::vector<char> block(sizeof(FILE_RENAME_INFO) + static_cast<std::size_t>(length) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
    constexpr DWORD replace_if_exists = 0x1, posix_semantics = 0x2;
    rename->Flags = replace_if_exists | posix_semantics;
    rename->FileNameLength = static_cast<DWORD>(length - 1) * sizeof(wchar_t);
    MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, rename->FileName, length);
    constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
    return SetFileInformationByHandle(new_file, rename_info_ex, rename, static_cast<DWORD>(block.size())) != 0;
}

// The new file, complete under its hidden name, handed over to be copied
// over the old file, which must still be the file the run read; false,
// with the new file removed, where either cannot be opened for the copy.
bool copy_instead(output_file& out)
{
    old_file& old = *out.old;
    HANDLE source = CreateFileA(old.hidden.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE target = CreateFileA(old.path.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (source == INVALID_HANDLE_VALUE || target == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandle(target, &info) || !(id_of(info) == old.id)) {
        if (source != INVALID_HANDLE_VALUE)
            CloseHandle(source);
        if (target != INVALID_HANDLE_VALUE)
            CloseHandle(target);
        DeleteFileA(old.hidden.c_str());
        return false;
    }
    out.kind = output_kind::copy_over;
    out.file = file_of(source);
    old.file = target;
    return finish_copy_over(out, close_action::commit);
}

}  // namespace

bool start_rename_over(HANDLE old, output_file& out)
{
    const std::string& target = out.old->path;
    std::size_t slash = target.find_last_of("\\/");
    HANDLE new_file = INVALID_HANDLE_VALUE;
    std::string new_path;
    if (!create_hidden(target.substr(0, slash + 1), target.substr(slash + 1), new_file, new_path))
        return false;
    if (!give_attributes(old, target, new_file, new_path)) {
        CloseHandle(new_file);
        DeleteFileA(new_path.c_str());
        return false;
    }
    out.file = file_of(new_file);
    out.kind = output_kind::rename_over;
    out.old->hidden = new_path;
    return true;
}

// Flushes the new file and moves it over the old one on commit, once
// the list's name is seen to hold the old file still; where the system
// refuses the move, copies it over the old file instead. False when the
// list's path does not hold the whole new list.
bool finish_rename_over(output_file& out, close_action action)
{
    old_file& old = *out.old;
    // The new list reaches the disk before it takes the old one's place, and
    // the move itself is written through, so that a power cut leaves one of
    // the two whole.
    bool ok = action == close_action::commit && give_attributes(old.hidden, old.attributes) &&
              FlushFileBuffers(handle_of(out.file));
    call_step_hook(replace_step::named);
    bool moved = ok && names_file(old.path, old.id) && rename_over(handle_of(out.file), old.path);
    bool closed = close(out.file);
    out.file = no_handle;
    ok = ok && closed;
    // A move by name serves the systems that rename no file over one that
    // another program holds open (before Windows 10, and wine).
    moved = moved ||
            (ok && names_file(old.path, old.id) &&
             MoveFileExA(old.hidden.c_str(), old.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    if (ok && !moved)
        return copy_instead(out);
    if (!moved)
        DeleteFileA(old.hidden.c_str());
    out.old.reset();
    // A close that failed after the move is a failure all the same.
    return closed && moved;
}

}  // namespace platform
