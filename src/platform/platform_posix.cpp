#include "platform/platform.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

int open_retrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool open_for_reading(const char* path, file_handle& file)
{
    int fd = open_retrying(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Linux opens a directory for reading; the tool treats it as unopenable.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    file = fd;
    return true;
}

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

bool create_for_writing(const char* path, file_handle& file)
{
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    file = fd;
    return true;
}

namespace {

// The file a path leads to, every link followed; empty where it leads nowhere.
std::string real_path(const char* path)
{
    // PATH_MAX bytes is what realpath would allocate itself; a buffer whose
    // size the compiler sees lets it check the call.
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? resolved : "";
}

// Whether a path whose file is `info` and which leads to `place` names the
// input's file, or the place that the input's path leads to now: another run
// may have replaced the input there since, and truncating its file would cut
// that run's input.
bool names_input(const struct stat& info, const std::string& place, const open_input& input)
{
    struct stat read;
    if (::fstat(static_cast<int>(input.file), &read) == 0 && read.st_dev == info.st_dev && read.st_ino == info.st_ino)
        return true;
    return !place.empty() && place == real_path(input.path);
}

// Names that a few runs at once, or a name planted in advance, may take.
constexpr int name_attempts = 100;

// The new file's hidden name beside `target`, an absolute path:
// ".NAME.mapshuffle-PID-N" in the same directory.
std::string temporary_name(const std::string& target, int attempt)
{
    std::size_t slash = target.rfind('/');
    return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".mapshuffle-" + std::to_string(::getpid()) +
           "-" + std::to_string(attempt);
}

std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

enum class replacement { started, in_place, failed };

// Creates the file that is to replace `target`, whose file is `old`: an
// unnamed one where Linux offers it, so that a killed run leaves nothing
// behind, and otherwise one of the hidden names, created exclusively so that
// nothing planted there is followed; readable by its owner alone, with the
// old file's owner and group.
replacement start_replacement(const std::string& target, const struct stat& old, output_file& out)
{
    int fd = -1;
#ifdef O_TMPFILE
    std::string directory = target.substr(0, target.rfind('/') + 1);
    fd = open_retrying(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // An unnamed file gets its name through /proc when it is complete.
    if (fd >= 0 && ::access(descriptor_path(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        fd = -1;
    }
#endif
    for (int attempt = 0; fd < 0 && attempt < name_attempts; ++attempt) {
        std::string name = temporary_name(target, attempt);
        fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            out.temporary = name;
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? replacement::in_place : replacement::failed;
    struct stat made;
    if (::fstat(fd, &made) != 0 ||
        ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)) {
        ::close(fd);
        if (!out.temporary.empty())
            ::unlink(out.temporary.c_str());
        out.temporary.clear();
        return replacement::in_place;
    }
    out.file = fd;
    out.replaced = target;
    out.mode = old.st_mode & 07777;
    return replacement::started;
}

// Gives the complete unnamed file a hidden name, the step before the rename.
bool name_replacement(int fd, output_file& out)
{
    std::string unnamed = descriptor_path(fd);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = temporary_name(out.replaced, attempt);
        if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            out.temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

bool open_output(const char* path, const open_input& input, output_file& out)
{
    out = {};
    struct stat info;
    if (!input.path || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return create_for_writing(path, out.file);
    std::string target = real_path(path);
    if (!names_input(info, target, input))
        return create_for_writing(path, out.file);
    // A symlink stays a link: the file it leads to is replaced, in its own
    // directory. The checks of a truncating open come first, on that file.
    int fd = open_retrying(target.empty() ? path : target.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (!target.empty() && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
        switch (start_replacement(target, info, out)) {
        case replacement::started:
            ::close(fd);
            return true;
        case replacement::failed:
            ::close(fd);
            return false;
        case replacement::in_place:
            break;
        }
    }
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    out.file = fd;
    return true;
}

bool close_output(output_file& out, bool complete)
{
    if (out.replaced.empty())
        return close(out.file) && complete;
    int fd = static_cast<int>(out.file);
    // The mode goes on after the writes, which would drop a set-ID bit; no
    // fsync before the rename (see the README's guarantee).
    complete = complete && ::fchmod(fd, static_cast<mode_t>(out.mode)) == 0;
    if (complete && out.temporary.empty())
        complete = name_replacement(fd, out);
    complete = close(out.file) && complete;
    complete = complete && ::rename(out.temporary.c_str(), out.replaced.c_str()) == 0;
    if (!complete && !out.temporary.empty())
        ::unlink(out.temporary.c_str());
    return complete;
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
    std::string path(256, '\0');
    for (;;) {
        ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size());
        if (got < 0)
            break;
        if (static_cast<std::size_t>(got) < path.size()) {
            path.resize(static_cast<std::size_t>(got));
            return path;
        }
        path.resize(path.size() * 2);
    }
    if (char* resolved = ::realpath(argument0, nullptr)) {
        path = resolved;
        std::free(resolved);
        return path;
    }
    return argument0;
}

local_time read_local_clock()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(now.tv_nsec / 1'000'000)};
}

}  // namespace platform
