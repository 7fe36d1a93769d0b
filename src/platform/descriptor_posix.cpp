#include "platform/descriptor_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

void descriptor::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int open_at(int folder, const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool read_link(int folder, const char* name, std::string& target)
{
    target.assign(256, '\0');
    for (;;) {
        ssize_t got = ::readlinkat(folder, name, target.data(), target.size());
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return true;
        }
        target.resize(target.size() * 2);  // cut short: it may be longer still
    }
}

std::chrono::milliseconds lock_wait = std::chrono::seconds(30);

namespace {

// One try at the lock, without waiting.
bool try_lock(int fd, lock_kind kind)
{
    static bool by_description = true;
    if (by_description) {
        struct flock range {};
        range.l_type = static_cast<short>(kind == lock_kind::none     ? F_UNLCK
                                          : kind == lock_kind::shared ? F_RDLCK
                                                                      : F_WRLCK);
        range.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
            return true;
        if (errno != EINVAL)
            return false;
        by_description = false;  // a kernel older than 3.15
    }
    int operation = kind == lock_kind::none ? LOCK_UN : kind == lock_kind::shared ? LOCK_SH : LOCK_EX;
    return ::flock(fd, operation | LOCK_NB) == 0;
}

}  // namespace

void pause(std::chrono::milliseconds span)
{
    const struct timespec length {
        static_cast<time_t>(span.count() / 1000), static_cast<long>(span.count() % 1000) * 1000000
    };
    ::nanosleep(&length, nullptr);
}

bool lock(int fd, lock_kind kind)
{
    using namespace std::chrono;
    const auto until = steady_clock::now() + lock_wait;
    for (milliseconds step(1);; step = std::min(step * 2, milliseconds(50))) {
        if (try_lock(fd, kind))
            return true;
        if (errno != EWOULDBLOCK)
            return false;
        auto left = ceil<milliseconds>(until - steady_clock::now());
        if (left <= milliseconds::zero())
            return false;
        pause(std::min(step, left));
    }
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

file_id id_of(const struct stat& info)
{
    return {info.st_dev, info.st_ino};
}

std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace platform
