// The platform layer on Windows: the Win32 API, byte strings in the ANSI code
// page passed on unchanged, no C runtime text mode anywhere.
#define _CRT_RAND_S  // rand_s: the system's generator, for the hidden names
#include "platform/handle_win32.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

namespace {

// ReadFile and WriteFile take 32-bit sizes.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

}  // namespace

bool open_for_reading(const char* path, file_handle& file)
{
    // Sharing writing and deletion too lets the writer replace this very file
    // while the input stays open. A directory does not open without backup
    // semantics.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file = file_of(h);
    return true;
}

std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size)
{
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(size < largest_transfer ? size : largest_transfer);
    if (!ReadFile(handle_of(file), buffer, want, &got, nullptr))
        return -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::optional<std::uint64_t> regular_file_size(file_handle file)
{
    LARGE_INTEGER size;
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK || !GetFileSizeEx(handle_of(file), &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool create_for_writing(const char* path, file_handle& file)
{
    HANDLE h =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file = file_of(h);
    return true;
}

bool write_all(file_handle file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(size < largest_transfer ? size : largest_transfer);
        if (!WriteFile(handle_of(file), bytes, want, &put, nullptr) || put == 0)
            return false;
        bytes += put;
        size -= put;
    }
    return true;
}

bool copy_rest(HANDLE from, HANDLE to)
{
    std::vector<char> buffer(std::size_t{256} << 10);
    bool copied = true;
    for (DWORD got = 1; copied && got > 0;)
        copied = ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
                 write_all(file_of(to), buffer.data(), got);
    return copied;
}

bool close(file_handle file)
{
    return CloseHandle(handle_of(file)) != 0;
}

void* allocate_pages(std::size_t size)
{
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void prepare_pages(void*, std::size_t)
{
    // Committed pages are filled in on first touch; nothing to ask ahead.
}

void release_pages(void* block, std::size_t)
{
    VirtualFree(block, 0, MEM_RELEASE);
}

void write_error_stream(const char* bytes, std::size_t size)
{
    // Straight to the handle: no C runtime buffering or text translation.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE)
        (void)write_all(file_of(err), bytes, size);
}

void exit_process(int status)
{
    std::exit(status);
}

std::vector<std::string> command_line(int, char**)
{
    // The C runtime's own splitting gives backslashes before a quote a
    // meaning of their own; the tool's rules do not.
    return split_command_line(GetCommandLineA());
}

std::string executable_path(const char* argument0)
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD got = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
            return argument0;
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        path.resize(path.size() * 2);  // truncated: try a larger buffer
    }
}

std::uint64_t random_bits()
{
    std::uint64_t random = 0;
    for (int half = 0; half < 2; ++half) {
        unsigned int bits = 0;
        if (rand_s(&bits) != 0)
            bits = GetTickCount() ^ (GetCurrentProcessId() << 16);
        random |= static_cast<std::uint64_t>(bits) << (32 * half);
    }
    return random;
}

std::optional<local_time> read_local_clock()
{
    // The C runtime's conversion of the system's time, for the summer time
    // that the runtime's mktime takes back: GetLocalTime tells none, and
    // follows the system's zone where the runtime follows TZ.
    FILETIME clock;
    GetSystemTimeAsFileTime(&clock);
    // 100 ns ticks since 1601, a whole number of seconds before 1970.
    std::uint64_t ticks = (std::uint64_t{clock.dwHighDateTime} << 32) | clock.dwLowDateTime;
    std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000) - 11'644'473'600;
    std::tm local{};
    if (localtime_s(&local, &seconds) != 0)
        return std::nullopt;
    return reading_of(local, static_cast<int>(ticks / 10'000 % 1000));
}

}  // namespace platform
