// Where a path leads, one part at a time: as the kernel would follow it,
// but that no link leads out of the files of the user who made it.
#include "platform/path_walk_posix.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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
    });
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

}  // namespace
