#include "platform/platform.hpp"

#include "platform/descriptor_posix.hpp"
#include "platform/test_seams.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Sizes, inode numbers and times past 32 bits on every system: the build
// asks for them, and a C library too old for 64-bit times ignores that.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(time_t) == 8,
              "mapshuffle needs 64-bit off_t, ino_t and time_t (_FILE_OFFSET_BITS=64, _TIME_BITS=64)");

namespace platform {

std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t got = ::read(static_cast<int>(file), buffer, size);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

std::optional<std::uint64_t> regular_file_size(file_handle file)
{
    struct stat info;
    if (::fstat(static_cast<int>(file), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool write_all(file_handle file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(file), bytes, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool close(file_handle file)
{
    // After EINTR the descriptor is gone on Linux; retrying could close
    // another one, so EINTR counts as closed.
    return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

void* allocate_pages(std::size_t size)
{
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // A 2 MiB page takes one fault where 4 KiB pages take 512, but a run that
    // needs hundreds of them waits for the kernel to assemble each one; a
    // block past 32 MiB keeps small pages, which the arena prepares 2 MiB at a
    // time. That measured 6 to 13 % faster at 10 million entries and no slower
    // at 1 million. Only a hint.
    if (size >= (std::size_t{2} << 20) && size <= (std::size_t{32} << 20))
        madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void prepare_pages(void* start, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    // Linux 5.14 and later; on an older kernel the call fails and the first
    // touches fault the pages in.
    (void)madvise(start, size, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)size;
#endif
}

void release_pages(void* block, std::size_t size)
{
    munmap(block, size);
}

void write_error_stream(const char* bytes, std::size_t size)
{
    // Nothing is left to report a failure to.
    (void)write_all(STDERR_FILENO, bytes, size);
}

void exit_process(int status)
{
    std::exit(status);
}

std::vector<std::string> command_line(int argc, char** argv)
{
    return {argv, argv + argc};
}

std::string executable_path(const char* argument0)
{
    if (std::optional<std::string> path = read_link(AT_FDCWD, "/proc/self/exe"))
        return *path;
    // A bare name was found on the shell's search path, not in the working
    // folder, where a file of that name may be another program altogether;
    // the tool reads no environment to look it up, so it shows the name.
    if (std::strchr(argument0, '/') == nullptr)
        return argument0;
    if (char* resolved = ::realpath(argument0, nullptr)) {
        std::string path = resolved;
        std::free(resolved);
        return path;
    }
    return argument0;
}

std::uint64_t random_bits()
{
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        random ^= (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(::getpid());
    }
    return random;
}

namespace {

int real_time(timespec* now)
{
    return ::clock_gettime(CLOCK_REALTIME, now);
}

}  // namespace

int (*clock_source)(timespec* now) = real_time;

std::optional<local_time> read_local_clock()
{
    timespec clock{};
    std::tm local{};
    if (clock_source(&clock) != 0 || ::localtime_r(&clock.tv_sec, &local) == nullptr)
        return std::nullopt;
    return reading_of(local, static_cast<int>(clock.tv_nsec / 1'000'000));
}

}  // namespace platform
