// Replacing the input on Windows: a new file beside the old one, renamed
// over it once complete, or copied into it where the system refuses to
// replace a file that is held open.
#define _CRT_RAND_S  // rand_s: the system's generator, for the hidden names
#include "platform/replace.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {

void (*replace_step_hook)(replace_step step) = nullptr;

bool open_input_file(const char* path, open_input& input)
{
    // Files here are found by their full paths, which name their place.
    input = {};
    input.path = path;
    return open_for_reading(path, input.file);
}

namespace {

HANDLE handle_of(file_handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

std::string full_path(const char* path)
{
    std::string full(GetFullPathNameA(path, 0, nullptr, nullptr), '\0');
    full.resize(GetFullPathNameA(path, static_cast<DWORD>(full.size()), full.data(), nullptr));
    return full;
}

// The path of the file that `file` has open, every link followed, so that a
// list reached through a symlink is replaced where it lies and the link
// stays a link; empty where the system cannot tell.
std::string final_path(HANDLE file)
{
    constexpr DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD got = GetFinalPathNameByHandleA(file, path.data(), static_cast<DWORD>(path.size()), form);
        if (got == 0)
            return "";
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        path.resize(got + 1);  // the size it needs, with or without its NUL
    }
    // The name comes as "\\?\C:\..." or "\\?\UNC\server\...": given
    // back in the form the rest of the paths take.
    if (path.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + path.substr(8);
    if (path.rfind("\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// Whether `path`, whose full path is `place`, names the input's file, or the
// place that the input's path leads to now: another run may have replaced
// the input there since.
bool names_input(const char* path, const std::string& place, const open_input& input)
{
    // No access asked for: only the file's identity.
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    bool same = same_file(probe, handle_of(input.file));
    CloseHandle(probe);
    return same || (!place.empty() && lstrcmpiA(place.c_str(), full_path(input.path).c_str()) == 0);
}

// Names that runs at once, or names planted in advance, may take first.
constexpr int name_attempts = 16;

// A fresh hidden name beside `target`, a full path: ".NAME.mapshuffle-" and
// 16 random hex digits in the same directory, the name cut so that the
// whole fits a file name's 255 characters.
std::string temporary_name(const std::string& target)
{
    std::size_t slash = target.find_last_of("\\/");
    const std::string tail = ".mapshuffle-";
    constexpr std::size_t digits = 16;
    std::string name =
        target.substr(0, slash + 1) + "." + target.substr(slash + 1, 255 - 1 - tail.size() - digits) + tail;
    for (int half = 0; half < 2; ++half) {
        unsigned int random = 0;
        if (rand_s(&random) != 0)
            random = GetTickCount() ^ (GetCurrentProcessId() << 16);
        for (int i = 0; i < 8; ++i)
            name += "0123456789abcdef"[(random >> (4 * i)) & 15];
    }
    return name;
}

// The attributes that a replacement takes from the old file.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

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

// Where the system refuses to replace a file that is held open, the
// complete new file is copied into the old one, which is written in place.
bool copy_into(const std::string& from, const std::string& to)
{
    HANDLE source = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return false;
    HANDLE target = CreateFileA(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    bool copied = target != INVALID_HANDLE_VALUE;
    std::vector<char> buffer(std::size_t{256} << 10);
    for (DWORD got = 1; copied && got > 0;) {
        copied = ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
                 write_all(reinterpret_cast<file_handle>(target), buffer.data(), got);
    }
    CloseHandle(source);
    copied = copied && FlushFileBuffers(target);
    return target != INVALID_HANDLE_VALUE && CloseHandle(target) && copied;
}

}  // namespace

bool open_output(const char* path, const open_input& input, output_file& out)
{
    out = {};
    if (!input.path)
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
        HANDLE made = INVALID_HANDLE_VALUE;
        for (int attempt = 0; made == INVALID_HANDLE_VALUE && attempt < name_attempts; ++attempt) {
            out.temporary = temporary_name(target);
            made = CreateFileA(out.temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (made == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (made != INVALID_HANDLE_VALUE) {
            CloseHandle(check);
            out.file = reinterpret_cast<file_handle>(made);
            out.kind = output_kind::replace;
            out.name = target;
            out.mode = info.dwFileAttributes & kept_attributes;
            return true;
        }
        out.temporary.clear();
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
    out.file = reinterpret_cast<file_handle>(check);
    return true;
}

bool close_output(output_file& out, bool complete)
{
    if (out.kind == output_kind::plain)
        return close(out.file) && complete;
    // The new list reaches the disk before it takes the old one's place, and
    // the move itself is written through, so that a power cut leaves one of
    // the two whole.
    complete = complete && (out.mode == 0 || SetFileAttributesA(out.temporary.c_str(), out.mode));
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
