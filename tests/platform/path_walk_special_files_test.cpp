// That a pipe, a socket or a device is found only where root or the runner
// owns it: a run must not wait on another user's pipe.
#include "platform/path_walk_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

}  // namespace
