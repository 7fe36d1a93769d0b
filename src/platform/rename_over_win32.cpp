#include "platform/rename_over_win32.hpp"

#include "platform/attributes_win32.hpp"
#include "platform/copy_over_win32.hpp"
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

// The complete new list at `from` copied over the old file at `to`, which
// must still be the file `id`.
copy_result copy_into(const std::string& from, const std::string& to, const file_id& id)
{
    HANDLE source = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return copy_result::intact;
    HANDLE target = CreateFileA(to.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    copy_result copied = copy_result::intact;
    if (target != INVALID_HANDLE_VALUE && GetFileInformationByHandle(target, &info) && id_of(info) == id)
        copied = copy_over(target, source);
    CloseHandle(source);
    if (target != INVALID_HANDLE_VALUE && !CloseHandle(target) && copied == copy_result::copied)
        copied = copy_result::broken;
    return copied;
}

}  // namespace

bool start_rename_over(const std::string& target, HANDLE old, output_file& out)
{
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
    out.temporary = new_path;
    return true;
}

// Flushes the new file and moves it over the old one on commit, once
// the list's name is seen to hold the old file still; where the system
// refuses the move, copies it over the old file instead. The new file goes,
// but where that copy broke the old list: it is then the only whole copy
// of the new one. False when the list's path does not hold the whole new
// list.
bool finish_rename_over(output_file& out, close_action action)
{
    // The new list reaches the disk before it takes the old one's place, and
    // the move itself is written through, so that a power cut leaves one of
    // the two whole.
    bool ok = action == close_action::commit && give_attributes(out.temporary, out.mode) &&
              FlushFileBuffers(handle_of(out.file));
    call_step_hook(replace_step::named);
    bool moved = ok && names_file(out.name, out.id) && rename_over(handle_of(out.file), out.name);
    bool closed = close(out.file);
    ok = ok && closed;
    moved = moved ||
            (ok && names_file(out.name, out.id) &&
             MoveFileExA(out.temporary.c_str(), out.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    copy_result copied = copy_result::intact;
    if (ok && !moved)
        copied = copy_into(out.temporary, out.name, out.id);
    if (!moved && copied != copy_result::broken)
        DeleteFileA(out.temporary.c_str());
    // A close that failed after the move is a failure all the same.
    return closed && (moved || copied == copy_result::copied);
}

}  // namespace platform
