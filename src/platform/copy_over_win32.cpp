#include "platform/copy_over_win32.hpp"

#include "platform/hidden_file_win32.hpp"
#include "platform/old_file_win32.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

namespace {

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

}  // namespace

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

bool start_copy_over(HANDLE old, output_file& out)
{
    const std::string& target = out.old->path;
    std::size_t slash = target.find_last_of("\\/");
    std::string name = target.substr(slash + 1);
    HANDLE staged = INVALID_HANDLE_VALUE;
    std::string staged_path;
    if (!create_hidden(target.substr(0, slash + 1), name, staged, staged_path) &&
        !create_hidden(temporary_folder(), name, staged, staged_path))
        return false;
    out.kind = output_kind::copy_over;
    out.file = file_of(staged);
    out.old->file = old;
    out.old->hidden = staged_path;
    return true;
}

// Copies a staged list over the old file on commit. The staged file
// goes, but where the copy broke the old list, or the old file's close
// failed after it: it is then the only sure copy of the new one. False
// when the old file does not hold the whole new list.
bool finish_copy_over(output_file& out, close_action action)
{
    std::unique_ptr<old_file, old_file_release> old = std::move(out.old);
    HANDLE target = std::exchange(old->file, INVALID_HANDLE_VALUE);
    copy_result copied = action == close_action::commit ? copy_over(target, handle_of(out.file)) : copy_result::intact;
    bool closed = close(out.file);
    out.file = no_handle;
    if (!CloseHandle(target) && copied == copy_result::copied)
        copied = copy_result::broken;
    if (copied != copy_result::broken)
        DeleteFileA(old->hidden.c_str());
    return closed && copied == copy_result::copied;
}

}  // namespace platform
