// Where a path leads, one part at a time: as the kernel would follow it,
// but that no link leads out of the files of the user who made it.
#include "platform/path_walk_posix.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using platform::walk_end;

class path_walk_test : public ::testing::Test {
protected:
    temp_dir dir;
    const fs::path top = dir.path();

    void SetUp() override
    {
        write_bytes(path("list.txt"), "list\r\n");
        fs::create_directory(top / "sub");
        write_bytes(path("sub/inner.txt"), "inner\r\n");
        fs::create_directory_symlink("sub", top / "sublink");
        fs::create_symlink("loop", top / "loop");
    }

    std::string path(const std::string& name) const { return (top / name).string(); }

    struct stat status(const std::string& name) const
    {
        struct stat info {};
        EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
        return info;
    }

    // A link at `name` to `target`, made by `user`.
    void link(const std::string& target, const std::string& name, uid_t user = ::geteuid()) const
    {
        fs::create_symlink(target, top / name);
        EXPECT_EQ(::lchown(path(name).c_str(), user, user), 0) << name;
    }

    // A walk of `name` in the test's folder, which ends as `end`: at the
    // file `leads_to`, or where `leads_to` would be when it found none.
    struct row {
        const char* what;
        std::string name;
        walk_end end;
        std::string leads_to;
    };

    void expect_walks(const std::vector<row>& rows)
    {
        for (const auto& r : rows)
            expect_walk(r.name, r.end, r.leads_to, r.what);
    }

    void expect_walk(const std::string& name, walk_end end, const std::string& leads_to, const std::string& what)
    {
        platform::walked at;
        ASSERT_EQ(platform::walk(path(name).c_str(), at), end) << what << ": " << name;
        if (end == walk_end::found) {
            EXPECT_TRUE(platform::same_file(at.info, status(leads_to))) << what;
        } else if (end == walk_end::missing) {
            fs::path expected(leads_to);
            struct stat folder = status(expected.parent_path().string());
            EXPECT_EQ(at.route.back(),
                      (platform::file_place{folder.st_dev, folder.st_ino, expected.filename().string()}))
                << what;
            EXPECT_EQ(at.name, expected.filename().string()) << what;
        }
    }
};

TEST_F(path_walk_test, spellings_of_one_place_lead_to_one_file)
{
    expect_walks({
        {"the plain path", "list.txt", walk_end::found, "list.txt"},
        {"with ./ and //", ".//./list.txt", walk_end::found, "list.txt"},
        {"through ..", "sub/../sub/inner.txt", walk_end::found, "sub/inner.txt"},
        {"through a symlinked folder", "sublink/inner.txt", walk_end::found, "sub/inner.txt"},
        {"out of a symlinked folder", "sublink/../list.txt", walk_end::found, "list.txt"},
        {"a file not there yet", "sub/new.txt", walk_end::missing, "sub/new.txt"},
        {"a file not there yet, through a symlinked folder", "sublink/new.txt", walk_end::missing, "sub/new.txt"},
        {"a folder that is not there", "nowhere/new.txt", walk_end::refused, ""},
        {"a file taken for a folder", "list.txt/inner.txt", walk_end::refused, ""},
        {"a path that ends in a slash", "sub/", walk_end::refused, ""},
        {"a link that leads to itself", "loop", walk_end::refused, ""},
    });
    platform::walked at;
    EXPECT_EQ(platform::walk("", at), walk_end::refused);
}

// Every place that the path names as its last part, its links followed,
// the first the path's own, the last where the file lies; a link's target
// longer than a first guess at it is read whole.
TEST_F(path_walk_test, the_route_holds_each_place_the_path_names_on_the_way)
{
    fs::create_directory(top / "links");
    std::string detour;
    for (int i = 0; i < 150; ++i)
        detour += "./";
    link(detour + "../list.txt", "links/relay");
    link("relay", "links/list.txt");
    platform::walked at;
    ASSERT_EQ(platform::walk(path("links/list.txt").c_str(), at), walk_end::found);
    struct stat links = status("links");
    struct stat folder = status(".");
    std::vector<platform::file_place> route = {
        {links.st_dev, links.st_ino, "list.txt"},
        {links.st_dev, links.st_ino, "relay"},
        {folder.st_dev, folder.st_ino, "list.txt"},
    };
    EXPECT_EQ(at.route, route);
    EXPECT_TRUE(platform::same_file(at.info, status("list.txt")));
    EXPECT_EQ(at.name, "list.txt");
    EXPECT_FALSE(at.kernel_link);
}

// A link of /proc names an open file, which only the kernel can follow.
TEST_F(path_walk_test, a_link_of_proc_leads_to_the_open_file)
{
    int fd = ::open(path("sub/inner.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    platform::walked at;
    walk_end end = platform::walk(("/proc/self/fd/" + std::to_string(fd)).c_str(), at);
    ::close(fd);
    if (end == walk_end::refused && !fs::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc here";
    ASSERT_EQ(end, walk_end::found);
    EXPECT_TRUE(at.kernel_link);
    EXPECT_TRUE(platform::same_file(at.info, status("sub/inner.txt")));
}

// Root's run, and another user's links: the game's user, 65534, owns the
// folder game/; the player, 65533, another user.
TEST_F(path_walk_test, another_users_link_leads_only_into_that_users_files)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make other users' links";
    const uid_t game = 65534, player = 65533;
    for (const auto& [folder, user, mode] :
         {std::tuple{"game", game, 0755}, {"player", player, 0755}, {"sticky", 0u, 01777}}) {
        fs::create_directory(top / folder);
        ASSERT_EQ(::chown(path(folder).c_str(), user, user), 0);
        ASSERT_EQ(::chmod(path(folder).c_str(), static_cast<mode_t>(mode)), 0);
    }
    write_bytes(path("game/own.txt"), "own\r\n");
    ASSERT_EQ(::chown(path("game/own.txt").c_str(), game, game), 0);
    link("own.txt", "game/to_own", game);
    link("../list.txt", "game/to_root", game);
    link("new.txt", "game/to_new", game);
    link("../new.txt", "game/to_root_new", game);
    link("../sub", "game/to_sub", game);
    link("game/own.txt", "root_to_own");
    link("../root_to_own", "game/to_root_link", game);
    link("list.txt", "root_to_list");
    link("../root_to_list", "game/to_root_list", game);
    link("../game/own.txt", "player/to_own", player);
    link("../player/to_own", "game/to_player", game);
    link("../game/own.txt", "sticky/by_game", game);
    link("../game/own.txt", "sticky/by_root");
    link("own.txt", "game/by_root");
    link("to_own", "game/to_to_own", game);
    write_bytes(path("player/own.txt"), "player's\r\n");
    ASSERT_EQ(::chown(path("player/own.txt").c_str(), player, player), 0);
    link("own.txt", "player/to_players", player);
    link("../player/to_players", "game/to_players", game);
    // Hard links: root's made into the user's folder, which the user could
    // have made of any file that root owns; the user's own; and root's among
    // root's folders alone.
    write_bytes(path("secret.txt"), "root's\r\n");
    fs::create_hard_link(top / "secret.txt", top / "game/root_linked");
    write_bytes(path("game/pair.txt"), "pair\r\n");
    ASSERT_EQ(::chown(path("game/pair.txt").c_str(), game, game), 0);
    fs::create_hard_link(top / "game/pair.txt", top / "game/pair2.txt");
    write_bytes(path("twin_a.txt"), "twins\r\n");
    fs::create_hard_link(top / "twin_a.txt", top / "twin_b.txt");
    write_bytes(path("game/root_one.txt"), "root's one\r\n");
    // Root's links to root's file, by its whole path: one of one link in the
    // user's folder, and one of two, hard-linked in there too.
    link(path("list.txt"), "game/root_abs");
    link(path("list.txt"), "root_abs");
    ASSERT_EQ(::linkat(AT_FDCWD, path("root_abs").c_str(), AT_FDCWD, path("game/root_abs_linked").c_str(), 0), 0);
    // Root's link of two links to the user's file, and the user's link to it
    // from root's folder, which passes no folder of the user's before it.
    link(path("game/own.txt"), "hl_a");
    ASSERT_EQ(::linkat(AT_FDCWD, path("hl_a").c_str(), AT_FDCWD, path("hl_b").c_str(), 0), 0);
    link("hl_a", "game_to_hl", game);
    // The player's folder inside the user's: two users on the way.
    fs::create_directory(top / "game/p");
    ASSERT_EQ(::chown(path("game/p").c_str(), player, player), 0);
    for (const char* name : {"game/p/games.txt", "game/p/players_one.txt"})
        write_bytes(path(name), "in p\r\n");
    ASSERT_EQ(::chown(path("game/p/games.txt").c_str(), game, game), 0);
    ASSERT_EQ(::chown(path("game/p/players_one.txt").c_str(), player, player), 0);
    fs::create_hard_link(top / "game/p/games.txt", top / "game/p/games2.txt");
    expect_walks({
        {"to the user's own file", "game/to_own", walk_end::found, "game/own.txt"},
        {"to root's file", "game/to_root", walk_end::refused, ""},
        {"to a new file in the user's own folder", "game/to_new", walk_end::missing, "game/new.txt"},
        {"to a new file in root's folder", "game/to_root_new", walk_end::refused, ""},
        {"to root's folder, and a file there", "game/to_sub/inner.txt", walk_end::refused, ""},
        {"to root's folder, and a new file there", "game/to_sub/new.txt", walk_end::refused, ""},
        {"to root's link to the user's own file", "game/to_root_link", walk_end::found, "game/own.txt"},
        {"to root's link to root's file", "game/to_root_list", walk_end::refused, ""},
        {"to a third user's link to the user's file", "game/to_player", walk_end::refused, ""},
        {"the user's link in a sticky folder open to all", "sticky/by_game", walk_end::refused, ""},
        {"the folder owner's link in a sticky folder open to all", "sticky/by_root", walk_end::found, "game/own.txt"},
        {"root's link to the user's file", "root_to_own", walk_end::found, "game/own.txt"},
        {"root's link in the user's folder", "game/by_root", walk_end::found, "game/own.txt"},
        {"to the user's own link to the user's file", "game/to_to_own", walk_end::found, "game/own.txt"},
        {"to a third user's link to that user's file", "game/to_players", walk_end::refused, ""},
        {"root's file hard-linked into the user's folder", "game/root_linked", walk_end::refused, ""},
        {"the same file of root's by its name in root's folder", "secret.txt", walk_end::found, "secret.txt"},
        {"the user's own file of two links, in the user's folder", "game/pair2.txt", walk_end::found, "game/pair.txt"},
        {"root's file of two links, through root's folders alone", "twin_b.txt", walk_end::found, "twin_a.txt"},
        {"root's file of one link, in the user's folder", "game/root_one.txt", walk_end::found, "game/root_one.txt"},
        {"root's link of one link in the user's folder, to root's file", "game/root_abs", walk_end::found, "list.txt"},
        {"root's link hard-linked into the user's folder, to root's file", "game/root_abs_linked", walk_end::refused,
         ""},
        {"root's link of two links, through root's folders alone", "hl_b", walk_end::found, "game/own.txt"},
        {"root's link of two links, through the user's link", "game_to_hl", walk_end::refused, ""},
        {"the user's file of two links, in a third user's folder inside the user's", "game/p/games.txt",
         walk_end::refused, ""},
        {"the third user's file of one link there", "game/p/players_one.txt", walk_end::found,
         "game/p/players_one.txt"},
    });
}

// A chain of links as long as the kernel follows, and one link longer.
TEST_F(path_walk_test, a_chain_of_forty_links_is_followed_and_no_longer_one)
{
    link("list.txt", "chain0");
    for (int i = 1; i <= 40; ++i)
        link("chain" + std::to_string(i - 1), "chain" + std::to_string(i));
    expect_walks({
        {"forty links", "chain39", walk_end::found, "list.txt"},
        {"forty-one links", "chain40", walk_end::refused, ""},
    });
}

// A relative path from the game user's working folder passes that folder
// first: root's file of two links there is refused as any other path to it.
TEST_F(path_walk_test, a_relative_path_from_another_users_working_folder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a folder to another user";
    fs::create_directory(top / "game");
    ASSERT_EQ(::chown(path("game").c_str(), 65534, 65534), 0);
    fs::create_hard_link(top / "list.txt", top / "game/linked.txt");
    fs::path saved = fs::current_path();
    fs::current_path(top / "game");
    platform::walked at;
    walk_end end = platform::walk("linked.txt", at);
    fs::current_path(saved);
    EXPECT_EQ(end, walk_end::refused);
}

// A relative path from a working folder that is sticky and open to all: the
// folder the walk starts from is judged as any other, and another user's
// link there is not followed, even to a file of that user's.
TEST_F(path_walk_test, a_relative_path_from_a_sticky_working_folder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make another user's link";
    fs::create_directory(top / "sticky");
    ASSERT_EQ(::chmod(path("sticky").c_str(), 01777), 0);
    write_bytes(path("theirs.txt"), "theirs\r\n");
    ASSERT_EQ(::chown(path("theirs.txt").c_str(), 65534, 65534), 0);
    link("../theirs.txt", "sticky/by_other", 65534);  // to a file of its own
    fs::path saved = fs::current_path();
    fs::current_path(top / "sticky");
    platform::walked at;
    walk_end end = platform::walk("by_other", at);
    fs::current_path(saved);
    EXPECT_EQ(end, walk_end::refused);
}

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

// Whether a file may be written, from what the walk found: in a sticky
// folder that others may write, not a file or a pipe that is neither the
// runner's nor the folder owner's; anything else, and anywhere else, may.
TEST(may_write, only_the_runners_or_the_folder_owners_file_in_a_shared_sticky_folder)
{
    const uid_t runner = ::geteuid();
    std::vector<uid_t> others;
    for (uid_t user : {65534u, 65533u, 65532u})
        if (user != runner)
            others.push_back(user);
    const uid_t keeper = others[0], stranger = others[1];
    struct row {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        mode_t type;
        uid_t owner;
        bool may;
    };
    const row rows[] = {
        {"another's file, sticky and open to all", 01777, 0, S_IFREG, stranger, false},
        {"the runner's file there", 01777, 0, S_IFREG, runner, true},
        {"the folder owner's file there", 01777, keeper, S_IFREG, keeper, true},
        {"another's file in a sticky folder of another's", 01777, keeper, S_IFREG, stranger, false},
        {"the runner's file in a sticky folder of another's", 01777, keeper, S_IFREG, runner, true},
        {"another's file in the runner's own sticky folder", 01777, runner, S_IFREG, stranger, false},
        {"another's file, sticky and open to its group", 01770, 0, S_IFREG, stranger, false},
        {"another's file, sticky and open to others but not its group", 01757, 0, S_IFREG, stranger, false},
        {"another's file, sticky but only its owner writes", 01755, 0, S_IFREG, stranger, true},
        {"another's file, open to all but not sticky", 0777, 0, S_IFREG, stranger, true},
        {"another's pipe, sticky and open to all", 01777, 0, S_IFIFO, stranger, false},
        {"the folder owner's pipe there", 01777, keeper, S_IFIFO, keeper, true},
        {"another's folder there", 01777, 0, S_IFDIR, stranger, true},
        {"another's socket there", 01777, 0, S_IFSOCK, stranger, true},
        {"another's device there", 01777, 0, S_IFCHR, stranger, true},
    };
    for (const auto& r : rows) {
        platform::walked at;
        at.folder_info.st_mode = S_IFDIR | r.folder_mode;
        at.folder_info.st_uid = r.folder_owner;
        at.info.st_mode = r.type | 0666;
        at.info.st_uid = r.owner;
        EXPECT_EQ(platform::may_write(at), r.may) << r.what;
    }
}

// The folder that counts is the one that holds the file, wherever the path
// went on the way to it.
TEST_F(path_walk_test, may_write_judges_the_folder_that_holds_the_file)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make another user's file";
    fs::create_directory(top / "sticky");
    ASSERT_EQ(::chmod(path("sticky").c_str(), 01777), 0);
    for (const char* name : {"sticky/theirs.txt", "sub/theirs.txt"}) {
        write_bytes(path(name), "theirs\r\n");
        ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
    }
    link("sticky/theirs.txt", "to_sticky");
    link("../sub/theirs.txt", "sticky/to_sub");
    struct row {
        const char* what;
        std::string name, folder;
        bool may;
    };
    const row rows[] = {
        {"in the sticky folder", "sticky/theirs.txt", "sticky", false},
        {"in the sticky folder, through a link from another", "to_sticky", "sticky", false},
        {"in a plain folder, through a link in the sticky one", "sticky/to_sub", "sub", true},
    };
    for (const auto& r : rows) {
        platform::walked at;
        ASSERT_EQ(platform::walk(path(r.name).c_str(), at), walk_end::found) << r.what;
        EXPECT_TRUE(platform::same_file(at.folder_info, status(r.folder))) << r.what;
        EXPECT_EQ(platform::may_write(at), r.may) << r.what;
    }
}

// The walk holds the file it found, and opens that file again, whatever its
// name holds by then: another file renamed over it, nothing, or a link to
// another file. What is read and written is the file the walk looked at.
TEST_F(path_walk_test, the_file_that_the_walk_found_is_the_one_opened)
{
    if (!fs::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc here: the file is opened by its name again";
    enum class change { renamed_over, removed, made_a_link };
    for (change c : {change::renamed_over, change::removed, change::made_a_link}) {
        write_bytes(path("list.txt"), "list\r\n");
        write_bytes(path("other.txt"), "other\r\n");
        platform::walked at;
        ASSERT_EQ(platform::walk(path("list.txt").c_str(), at), walk_end::found);
        struct stat held {};
        ASSERT_EQ(::fstat(at.file.get(), &held), 0);
        EXPECT_TRUE(platform::same_file(held, at.info));
        std::string other = path("other.txt");
        if (c == change::renamed_over) {
            fs::rename(top / "other.txt", top / "list.txt");
            other = path("list.txt");
        } else {
            fs::remove(top / "list.txt");
            if (c == change::made_a_link)
                fs::create_symlink("other.txt", top / "list.txt");
        }
        platform::descriptor file;
        ASSERT_EQ(platform::open_walked(at, O_RDWR, file), platform::opened_as::opened) << static_cast<int>(c);
        struct stat opened {};
        ASSERT_EQ(::fstat(file.get(), &opened), 0);
        EXPECT_TRUE(platform::same_file(opened, at.info)) << static_cast<int>(c);
        char bytes[16];
        ssize_t got = ::read(file.get(), bytes, sizeof bytes);
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), "list\r\n") << static_cast<int>(c);
        EXPECT_EQ(::pwrite(file.get(), "LIST", 4, 0), 4);
        EXPECT_EQ(read_bytes(other), "other\r\n") << static_cast<int>(c);
        fs::remove(top / "list.txt");
        fs::remove(top / "other.txt");
    }
}

}  // namespace
