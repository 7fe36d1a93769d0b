// That no link leads out of the files of the user who made it, nor a hard
// link into another user's folder; and the links that only the kernel follows.
#include "platform/path_walk_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using platform::walk_end;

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
    EXPECT_EQ(walk_from("game", "linked.txt"), walk_end::refused);
}

}  // namespace
