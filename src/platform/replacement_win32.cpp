#include "platform/replacement_win32.hpp"

#include "platform/attributes_win32.hpp"
#include "platform/path_win32.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

void replacement_release::operator()(replacement* started) const noexcept
{
    delete started;
}

namespace {

struct hidden_file {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string path;
};

// A new file under a fresh hidden name beside `name` in `folder` (which ends
// in a separator), open for reading and writing; none, with the system's
// error, when none could be made.
std::optional<hidden_file> create_hidden(const std::string& folder, const std::string& name)
{
    hidden_file made;
    std::string claimed;
    if (!claim_hidden_name(name, claimed, [&](const char* candidate) {
            made.file = CreateFileA((folder + candidate).c_str(),
                                    GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (made.file != INVALID_HANDLE_VALUE)
                return claim_result::claimed;
            return GetLastError() == ERROR_FILE_EXISTS ? claim_result::taken : claim_result::failed;
        }))
        return std::nullopt;
    made.path = folder + claimed;
    return made;
}

constexpr std::size_t copy_block = std::size_t{256} << 10;

bool seek(HANDLE file, LONGLONG offset)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

bool set_end(HANDLE file, LONGLONG size)
{
    return seek(file, size) && SetEndOfFile(file);
}

// Zeros from `from` to `to`, each byte of them written, so that the file
// system gives them room.
bool grow(HANDLE file, LONGLONG from, LONGLONG to)
{
    const std::vector<char> zeros(copy_block, '\0');
    bool grown = seek(file, from);
    for (LONGLONG at = from; grown && at < to;) {
        auto step = static_cast<std::size_t>(std::min<LONGLONG>(to - at, static_cast<LONGLONG>(zeros.size())));
        grown = write_all(file_of(file), zeros.data(), step);
        at += static_cast<LONGLONG>(step);
    }
    return grown && FlushFileBuffers(file);
}

std::string temporary_folder()
{
    std::string folder(MAX_PATH + 1, '\0');
    folder.resize(GetTempPathA(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

// Copies the complete new list in `source` over the old file `old`. The
// old file first grows, by zeros past its end, to the new list's size
// where that is larger: a grown end alone reserves nothing where the
// system grows files sparsely (wine on Linux). Then the list is written
// over it from the start, its end set and the file flushed.
copy_result copy_over(HANDLE old, HANDLE source)
{
    LARGE_INTEGER new_size;
    LARGE_INTEGER old_size;
    if (!GetFileSizeEx(source, &new_size) || !GetFileSizeEx(old, &old_size))
        return copy_result::intact;
    if (new_size.QuadPart > old_size.QuadPart && !grow(old, old_size.QuadPart, new_size.QuadPart))
        return set_end(old, old_size.QuadPart) ? copy_result::intact : copy_result::broken;
    call_step_hook(replace_step::room_taken);
    bool copied = seek(source, 0) && seek(old, 0) && copy_rest(source, old) && set_end(old, new_size.QuadPart) &&
                  FlushFileBuffers(old);
    return copied ? copy_result::copied : copy_result::broken;
}

// Copies a staged list over the old file. The staged file goes, but where
// the copy broke the old list, or the old file's close failed after it: it
// is then the only sure copy of the new one. False when the old file does
// not hold the whole new list.
bool commit_copy(output_file& out)
{
    std::unique_ptr<replacement, replacement_release> old = std::move(out.replacing);
    HANDLE target = std::exchange(old->old, INVALID_HANDLE_VALUE);
    copy_result copied = copy_over(target, handle_of(out.file));
    bool closed = close(std::exchange(out.file, no_handle));
    if (!CloseHandle(target) && copied == copy_result::copied)
        copied = copy_result::broken;
    if (copied != copy_result::broken)
        DeleteFileA(old->hidden.c_str());
    return closed && copied == copy_result::copied;
}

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
    replacement& old = *out.replacing;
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
        out.replacing.reset();
        return false;
    }
    out.kind = output_kind::copy_over;
    out.file = file_of(source);
    old.old = target;
    return commit_copy(out);
}

// Flushes the new file and moves it over the old one, once the list's name
// is seen to hold the old file still; where the system refuses the move,
// copies it over the old file instead.
bool commit_move(output_file& out)
{
    replacement& old = *out.replacing;
    // The new list reaches the disk before it takes the old one's place, and
    // the move itself is written through, so that a power cut leaves one of
    // the two whole.
    bool ok = give_kept_attributes(old.hidden, old.attributes) && FlushFileBuffers(handle_of(out.file));
    call_step_hook(replace_step::named);
    bool moved = ok && names_file(old.path, old.id) && rename_over(handle_of(out.file), old.path);
    bool closed = close(std::exchange(out.file, no_handle));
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
    out.replacing.reset();
    // A close that failed after the move is a failure all the same.
    return closed && moved;
}

}  // namespace

std::optional<output_file> start_replacement(HANDLE old, const std::string& path,
                                             const BY_HANDLE_FILE_INFORMATION& info, output_kind way)
{
    std::size_t slash = path.find_last_of("\\/");
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    std::optional<hidden_file> made = create_hidden(folder, name);
    if (way == output_kind::copy_over && !made)
        made = create_hidden(temporary_folder(), name);
    if (!made)
        return std::nullopt;
    if (way == output_kind::rename_over && !carry_security_and_streams(old, path, made->file, made->path)) {
        CloseHandle(made->file);
        DeleteFileA(made->path.c_str());
        return std::nullopt;
    }
    output_file out;
    out.file = file_of(made->file);
    out.kind = way;
    out.replacing.reset(new replacement);
    out.replacing->path = path;
    out.replacing->hidden = made->path;
    out.replacing->id = id_of(info);
    out.replacing->attributes = attributes_to_keep(info);
    // A move needs the old file no more: no handle may hold the list as the
    // new one moves over it.
    if (way == output_kind::rename_over)
        CloseHandle(old);
    else
        out.replacing->old = old;
    return out;
}

bool commit_replacement(output_file& out)
{
    return out.kind == output_kind::rename_over ? commit_move(out) : commit_copy(out);
}

void abort_replacement(output_file& out)
{
    close(std::exchange(out.file, no_handle));
    std::unique_ptr<replacement, replacement_release> old = std::move(out.replacing);
    DeleteFileA(old->hidden.c_str());
}

}  // namespace platform
