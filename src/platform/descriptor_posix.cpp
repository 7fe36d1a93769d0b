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

std::chrono::milliseconds wait_budget = std::chrono::seconds(30);

namespace {

// What the run's waits have taken so far, and when the one going on, the
// outermost of those inside each other, began.
std::chrono::steady_clock::duration spent{};
std::chrono::steady_clock::time_point waiting_since;
int waits_going_on = 0;

}  // namespace

void renew_wait_budget()
{
    spent = {};
}

budget_wait::budget_wait()
{
    if (waits_going_on++ == 0)
        waiting_since = std::chrono::steady_clock::now();
    since_ = waiting_since;
}

budget_wait::~budget_wait()
{
    if (--waits_going_on == 0)
        spent += std::chrono::steady_clock::now() - waiting_since;
}

std::chrono::milliseconds budget_wait::left() const
{
    using namespace std::chrono;
    // Rounded up: a wait is never cut short of its whole bound.
    return ceil<milliseconds>(wait_budget - spent - (steady_clock::now() - since_));
}

bool budget_wait::pause()
{
    using namespace std::chrono;
    milliseconds span = std::min(step_, left());
    if (span <= milliseconds::zero())
        return false;
    step_ = std::min(step_ * 2, milliseconds(50));
    const struct timespec length {
        static_cast<time_t>(span.count() / 1000), static_cast<long>(span.count() % 1000) * 1000000
    };
    ::nanosleep(&length, nullptr);
    return true;
}

int open_at(int folder, const char* name, int flags, mode_t mode)
{
    // A path descriptor opens nothing, and so breaks no lease.
    const int wanted = flags | O_CLOEXEC | ((flags & O_PATH) == 0 ? O_NONBLOCK : 0);
    int fd;
    for (budget_wait wait;;) {
        fd = ::openat(folder, name, wanted, mode);
        if (fd >= 0 || (errno != EINTR && (errno != EWOULDBLOCK || !wait.pause())))
            return fd;
    }
}

bool block_again(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::optional<std::string> read_link(int folder, const char* name)
{
    std::string target(256, '\0');
    for (;;) {
        ssize_t got = ::readlinkat(folder, name, target.data(), target.size());
        if (got < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        target.resize(target.size() * 2);  // cut short: it may be longer still
    }
}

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

bool lock(int fd, lock_kind kind)
{
    for (budget_wait wait;;) {
        if (try_lock(fd, kind))
            return true;
        if (errno != EWOULDBLOCK || !wait.pause())
            return false;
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
