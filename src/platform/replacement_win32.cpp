#include "platform/replacement_win32.hpp"

#include "platform/attributes_win32.hpp"
#include "platform/hidden_name.hpp"
#include "platform/overwrite_win32.hpp"

#include <vector>

namespace platform {

namespace {

// Renames the open file `made` over `target` where the system lets a file
// that the input still holds open be replaced (Windows 10 and later).
bool rename_over(HANDLE made, const std::string& target)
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
    return SetFileInformationByHandle(made, rename_info_ex, rename, static_cast<DWORD>(block.size())) != 0;
}

}  // namespace

bool start_replacement(const std::string& target, const BY_HANDLE_FILE_INFORMATION& info, output_file& out)
{
    std::size_t slash = target.find_last_of("\\/");
    std::string folder = target.substr(0, slash + 1);
    HANDLE made = INVALID_HANDLE_VALUE;
    std::string claimed;
    if (!claim_hidden_name(target.substr(slash + 1), claimed, [&](const char* name) {
            made = CreateFileA((folder + name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (made != INVALID_HANDLE_VALUE)
                return claim_result::claimed;
            return GetLastError() == ERROR_FILE_EXISTS ? claim_result::taken : claim_result::failed;
        }))
        return false;
    out.file = file_of(made);
    out.kind = output_kind::replace;
    out.name = target;
    out.temporary = folder + claimed;
    out.mode = attributes_to_keep(info);
    return true;
}

bool finish_replacement(output_file& out, bool complete)
{
    // The new list reaches the disk before it takes the old one's place, and
    // the move itself is written through, so that a power cut leaves one of
    // the two whole.
    complete = complete && give_attributes(out.temporary, out.mode);
    complete = complete && FlushFileBuffers(handle_of(out.file));
    bool moved = complete && rename_over(handle_of(out.file), out.name);
    bool closed = close(out.file);
    complete = complete && closed;
    moved = moved || (complete && MoveFileExA(out.temporary.c_str(), out.name.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    bool copied = !moved && complete && copy_into(out.temporary, out.name);
    if (!moved)
        DeleteFileA(out.temporary.c_str());
    // A close that failed after the move is a failure all the same.
    return closed && (moved || copied);
}

}  // namespace platform
