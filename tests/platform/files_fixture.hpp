// What the platform's file tests share: a list in a folder of its own, the
// input opened from it, and an output written and closed at a path.
#pragma once

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "support/other_input.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#ifndef _WIN32
#include "platform/path_walk_posix.hpp"
#include "platform/replacement_posix.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#endif

// Outside any unnamed namespace, so that every file's tests share this one
// class: GoogleTest fails a suite whose tests have fixtures of different types.
class files_test : public ::testing::Test {
protected:
    temp_dir dir;
    std::string in = dir.file("list.txt");
    const std::string old_bytes = "old list\r\n";
    platform::input held;

    void SetUp() override { write_bytes(in, old_bytes); }
    void TearDown() override { held.reset(); }

    // The input as the tool leaves it once it is read: opened from `path`,
    // and let go of.
    const platform::input_file& read_input(const std::string& path)
    {
        held.reset();
        held = platform::open_input_file(path.c_str());
        EXPECT_TRUE(held) << path;
        if (!held)
            return other_input();
        platform::let_go(*held);
        return *held;
    }

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Writes `bytes` through an output opened at `path`; the old bytes stay
    // at `in` until the close, and on Linux the new file has no name until
    // then, so that a kill leaves nothing behind; a list staged to be copied
    // over the old file waits under its hidden name.
    bool write_output(const std::string& path, const platform::input_file& input, const std::string& bytes,
                      platform::close_action action = platform::close_action::commit)
    {
        auto before = entries();
        platform::output_file out;
        if (!platform::open_output(path.c_str(), input, out))
            return false;
        EXPECT_TRUE(platform::write_all(out.file, bytes.data(), bytes.size()));
        EXPECT_EQ(read_bytes(in), old_bytes) << "the old file changed before the close";
#ifdef __linux__
        if (out.kind == platform::output_kind::copy_over && !out.replacing->hidden.empty())
            before.insert(out.replacing->hidden);
        EXPECT_EQ(entries(), before) << "the new file has a name before the close";
#endif
        return platform::close_output(out, action);
    }
};

#ifndef _WIN32
inline ino_t inode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
}

inline int flags_of(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    ::close(fd);
    return flags;
}

inline bool set_flags(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}

// Runs `body` in a child process and gives what it said, or how it ended:
// a child may hide /proc from itself alone, and one that would wait for
// ever ends at an alarm.
inline std::string in_child(const std::function<std::string()>& body)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return "no pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        ::alarm(30);
        std::string said;
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("threw ") + e.what();
        }
        for (std::size_t done = 0; done < said.size();) {
            ssize_t put = ::write(ends[1], said.data() + done, said.size() - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; child > 0 && (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    if (child < 0)
        return "no child";
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return said;
}

// The descriptors open in this process, counted without /proc; the root
// folder, which a run holds from its first walk from it to its end, opened
// first.
inline int open_descriptors()
{
    (void)platform::open_input_file("/");
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return count;
}
#endif
