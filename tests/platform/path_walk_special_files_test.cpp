// That a pipe, a socket or a device is found only where root or the runner
// owns it: a run must not wait on another user's pipe.
#include "platform/path_walk_fixture.hpp"
#include "platform/test_seams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using platform::walk_end;

// A socket bound at `path`, left there once its descriptor is closed.
void make_socket(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(bound, 0) << path;
}

// A pipe, a socket or a device is found only where root or the runner owns
// it: a run that opened another user's pipe would wait on that user.
TEST_F(path_walk_test, a_pipe_socket_or_device_is_found_only_where_root_or_the_runner_owns_it)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    make_socket(path("socket"));
    std::vector<row> rows = {
        {"the runner's pipe", "fifo", walk_end::found, "fifo"},
        {"the runner's socket", "socket", walk_end::found, "socket"},
        {"root's device", "/dev/null", walk_end::found, "/dev/null"},
    };
    platform::descriptor pipe_read;
    platform::descriptor pipe_write;
    if (::geteuid() == 0) {
        const uid_t game = 65534;
        fs::create_directory(top / "game");
        ASSERT_EQ(::chown(path("game").c_str(), game, game), 0);
        ASSERT_EQ(::mkfifo(path("their_fifo").c_str(), 0666), 0);
        make_socket(path("their_socket"));
        ASSERT_EQ(::mknod(path("their_null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(::mkfifo(path("game/fifo").c_str(), 0666), 0);
        ASSERT_EQ(::mkfifo(path("game/roots_fifo").c_str(), 0666), 0);
        for (const char* name : {"their_fifo", "their_socket", "their_null", "game/fifo"})
            ASSERT_EQ(::chown(path(name).c_str(), game, game), 0) << name;
        link("fifo", "game/to_fifo", game);
        // A pipe of another user's that the run holds open, as a pipe from
        // a user's shell to a run under sudo: the run's own to read.
        int handed[2];
        ASSERT_EQ(::seteuid(game), 0);
        int made = ::pipe(handed);
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(made, 0);
        pipe_read.reset(handed[0]);
        pipe_write.reset(handed[1]);
        const std::string held = "/proc/self/fd/" + std::to_string(handed[0]);
        link(held, "game/to_held", game);
        rows.insert(rows.end(),
                    {
                        {"another user's pipe that the run holds open", held, walk_end::found, held},
                        {"that pipe, through that user's link", "game/to_held", walk_end::refused, ""},
                        {"another user's pipe", "their_fifo", walk_end::refused, ""},
                        {"another user's socket", "their_socket", walk_end::refused, ""},
                        {"another user's device", "their_null", walk_end::refused, ""},
                        {"the user's own pipe, through the user's link", "game/to_fifo", walk_end::refused, ""},
                        {"root's pipe in the user's folder", "game/roots_fifo", walk_end::found, "game/roots_fifo"},
                    });
    }
    expect_walks(rows);
}

// A pipe is opened once its other end is there, within the run's budget: a
// writer that holds it open but has not written yet is there, however long
// it takes; a pipe that no writer, or no reader, comes to fails once the
// budget is spent. The other end is a child's.
TEST_F(path_walk_test, a_pipe_is_opened_once_its_other_end_is_there_within_the_budget)
{
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct row {
        const char* what;
        int flags;  // the run's end
        int other;  // the child's end, or -1 for none
        bool opens;
    };
    const row rows[] = {
        {"a writer that holds it open, silent past the budget", O_RDONLY, O_WRONLY, true},
        {"a reader", O_WRONLY, O_RDONLY, true},
        {"no writer", O_RDONLY, -1, false},
        {"no reader", O_WRONLY, -1, false},
    };
    const auto budget = std::chrono::milliseconds(200);
    const auto saved = platform::wait_budget;
    platform::wait_budget = budget;
    for (const auto& r : rows) {
        platform::renew_wait_budget();
        pid_t child = -1;
        if (r.other >= 0) {
            child = ::fork();
            if (child == 0) {
                // Opens once the run's end is there (a writer waits for it), or
                // after the run has started to wait (a reader is looked for).
                if (r.other == O_RDONLY)
                    ::usleep(100000);
                int end = ::open(fifo.c_str(), r.other | O_CLOEXEC);
                ::usleep(400000);
                if (end >= 0 && r.other == O_WRONLY && ::write(end, "late\n", 5) != 5)
                    ::_exit(1);
                ::_exit(0);
            }
        }
        platform::walked at = platform::walk(fifo.c_str());
        ASSERT_EQ(at.end, walk_end::found) << r.what;
        platform::descriptor file;
        auto start = std::chrono::steady_clock::now();
        platform::attempt opened = platform::open_walked(at, r.flags, file);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(opened, r.opens ? platform::attempt::done : platform::attempt::failed) << r.what;
        if (!r.opens) {
            EXPECT_GE(took, budget) << r.what;
            EXPECT_LT(took, budget + std::chrono::seconds(5)) << r.what;
        }
        if (opened == platform::attempt::done && r.flags == O_RDONLY) {
            char bytes[16];
            ssize_t got = ::read(file.get(), bytes, sizeof bytes);
            EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "late\n") << r.what;
        }
        file.reset();
        if (child > 0)
            ::waitpid(child, nullptr, 0);
    }
    // Root's pipe in another user's folder, which that user may not open:
    // refused at once, not waited for as a pipe without its other end.
    if (::geteuid() == 0) {
        platform::renew_wait_budget();
        fs::create_directory(top / "game");
        ASSERT_EQ(::chown(path("game").c_str(), 61001, 61001), 0);
        ASSERT_EQ(::mkfifo(path("game/roots").c_str(), 0600), 0);
        platform::walked at = platform::walk(path("game/roots").c_str());
        ASSERT_EQ(at.end, walk_end::found);
        platform::descriptor file;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::open_walked(at, O_WRONLY, file), platform::attempt::failed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, budget) << "refused, and waited for";
    }
    platform::wait_budget = saved;
}

}  // namespace
