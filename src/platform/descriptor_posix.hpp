// Descriptors as the POSIX files of the platform layer hold them: each one
// closed on every path, and every call that a signal may cut short made
// again.
#pragma once

#include "platform/files.hpp"

#include <chrono>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// A descriptor, closed when it goes out of scope unless it was let go.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
    descriptor& operator=(descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// openat(2), never inherited by a child, again after a signal; -1 with errno
// when it fails.
int open_at(int folder, const char* name, int flags, mode_t mode = 0);

// The target of the symbolic link `name` in `folder`, however long. False
// with errno when it cannot be read.
bool read_link(int folder, const char* name, std::string& target);

// What a run holds on a file, for other runs of the tool.
enum class lock_kind {
    none,       // gives up what it held
    shared,     // while it reads: the file open for reading
    exclusive,  // while it writes: the file open for writing
};

// Takes `kind` of advisory lock on the whole file, or gives it up. The lock
// belongs to this open file, and one that excludes others needs the file
// open for writing (an open file description lock, or flock where Linux
// has none), so no user who may merely read the file can shut a run out.
// A lock that another holder keeps is waited for, `lock_wait` at most.
// False with errno when the system refuses it, or when the wait ran out
// (EWOULDBLOCK).
bool lock(int fd, lock_kind kind);

// Sleeps for `span`, or until a signal comes: every caller looks again at
// what it waits for.
void pause(std::chrono::milliseconds span);

// Long enough for another run to read or write a large list, and a bound to
// what any other holder can make a run wait; tests shorten it.
extern std::chrono::milliseconds lock_wait;

// Whether two descriptions are of one file.
bool same_file(const struct stat& a, const struct stat& b);

// A description's file by its identity.
file_id id_of(const struct stat& info);

// The path by which Linux names an open file, for the calls that take a path.
std::string descriptor_path(int fd);

}  // namespace platform
