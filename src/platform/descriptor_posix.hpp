// Descriptors as the POSIX files of the platform layer hold them: each one
// closed on every path, every call that a signal may cut short made again,
// and every wait of a run drawn from one budget.
#pragma once

#include "platform/files.hpp"
#include "platform/test_seams.hpp"

#include <chrono>
#include <optional>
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

// One wait, counted against the run's budget from its start to its end; a
// wait inside another counts once.
class budget_wait {
public:
    budget_wait();
    budget_wait(const budget_wait&) = delete;
    budget_wait& operator=(const budget_wait&) = delete;
    ~budget_wait();

    // What is left of the budget, this wait so far counted.
    [[nodiscard]] std::chrono::milliseconds left() const;

    // Sleeps a little longer each time, from 1 ms to 50 ms, or for what is
    // left; false, without sleeping, when nothing is. A signal may cut the
    // sleep short: every caller looks again at what it waits for.
    bool pause();

private:
    std::chrono::steady_clock::time_point since_;  // the outermost wait's start
    std::chrono::milliseconds step_{1};
};

// openat(2), never inherited by a child, again after a signal, and never
// blocked: a file under another's lease is waited for as the lease is
// broken, within the run's budget, and a pipe opens without its other end
// (ENXIO for a writer). The descriptor does not block, which a regular file
// or a folder never does anyway; -1 with errno when it fails.
int open_at(int folder, const char* name, int flags, mode_t mode = 0);

// Has reads and writes of what `fd` opened block again, as a pipe's must.
bool block_again(int fd);

// The target of the symbolic link `name` in `folder`, however long; none,
// with errno, when it cannot be read.
std::optional<std::string> read_link(int folder, const char* name);

// What a run holds on a file, for other runs of the tool.
enum class lock_kind {
    none,       // gives up what it held
    shared,     // while it reads: the file open for reading
    exclusive,  // while it writes: the file open for writing
};

// Takes `kind` of advisory lock on the whole file, or gives it up. The lock
// belongs to this open file, and one that excludes others needs the file
// open for writing (an open file description lock, or flock where Linux
// has none). A lock that another holder keeps is waited for within the
// run's budget. False with errno when the system refuses it, or when the
// budget ran out (EWOULDBLOCK).
bool lock(int fd, lock_kind kind);

// One try at `kind` of lock, without waiting: false with EWOULDBLOCK where
// another holds one that stands in its way.
bool try_lock(int fd, lock_kind kind);

// Whether two descriptions are of one file.
bool same_file(const struct stat& a, const struct stat& b);

// A description's file by its identity.
file_id id_of(const struct stat& info);

// The path by which Linux names an open file, for the calls that take a path.
std::string descriptor_path(int fd);

}  // namespace platform
