// Whose rights hold past other users' folders and links, what those rights
// let a run open, and the links that only the kernel follows.
#include "platform/path_walk_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <sys/fsuid.h>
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
    platform::walked at = platform::walk(("/proc/self/fd/" + std::to_string(fd)).c_str());
    walk_end end = at.end;
    ::close(fd);
    if (end == walk_end::refused && !fs::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc here";
    ASSERT_EQ(end, walk_end::found);
    EXPECT_TRUE(at.kernel_link);
    EXPECT_TRUE(platform::same_file(at.info, status("sub/inner.txt")));
}

// Root's run past other users' folders and links: every step past a folder
// that another user owns or may write, or past an entry of a sticky folder
// that another user owns, is that user's, and a link found there is
// followed as that user would follow it; past two users the walk refuses.
// A group that may write a folder counts as a member of it with no rights
// of its own, everyone as nobody. The game's user owns game/, the player
// p/ inside it.
TEST_F(path_walk_test, past_another_users_folder_the_walk_has_that_users_rights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make other users' folders and links";
    const uid_t game = 61001, player = 61002;
    const gid_t team = 61003;
    const platform::acting as_game = platform::identity{game, game}, as_player = platform::identity{player, player},
                           as_team = platform::identity{platform::nobody, team},
                           as_no_one = platform::identity{platform::nobody, platform::no_group};
    auto folder = [&](const char* name, uid_t user, gid_t group, mode_t mode) {
        fs::create_directory(top / name);
        ASSERT_EQ(::chown(path(name).c_str(), user, group), 0);
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
    };
    auto file = [&](const char* name, uid_t user) {
        write_bytes(path(name), "bytes\r\n");
        ASSERT_EQ(::chown(path(name).c_str(), user, user), 0);
    };
    folder("game", game, game, 0755);
    folder("game/p", player, player, 0755);
    folder("game/team", 0, team, 02775);
    folder("team", 0, team, 02775);
    folder("open", 0, 0, 0777);
    folder("root_group", game, 0, 0775);
    folder("sticky", 0, 0, 01777);
    folder("sticky/games", game, game, 0755);
    file("game/own.txt", game);
    file("game/p/players.txt", player);
    file("game/team/teams.txt", 0);
    file("team/teams.txt", 0);
    file("open/any.txt", 0);
    file("root_group/games.txt", game);
    file("sticky/players.txt", player);
    file("sticky/roots.txt", 0);
    link("own.txt", "game/to_own", game);
    link("../list.txt", "game/to_root", game);
    link("../new.txt", "game/to_root_new", game);
    link("game/own.txt", "root_to_own");
    link("../game/own.txt", "sticky/by_game", game);
    link("../game/own.txt", "sticky/by_root");
    link("../sticky/players.txt", "game/to_sticky_players", game);
    link("../sticky/roots.txt", "game/to_sticky_roots", game);
    // A link that a member of the group made where the group may write, and
    // root's link in a sticky folder that the user owns and anyone may write.
    link("teams.txt", "team/by_player", player);
    folder("games_sticky", game, game, 01777);
    link("../list.txt", "games_sticky/by_root");
    struct rights_row {
        const char* what;
        const char* name;
        walk_end end;
        platform::acting as;
    };
    const rights_row rows[] = {
        {"root's own file", "list.txt", walk_end::found, {}},
        {"the user's file in the user's folder", "game/own.txt", walk_end::found, as_game},
        {"the user's link to the user's file", "game/to_own", walk_end::found, as_game},
        {"the user's link to root's file", "game/to_root", walk_end::found, as_game},
        {"the user's link to a new file in root's folder", "game/to_root_new", walk_end::missing, as_game},
        {"a new file in the user's folder", "game/new.txt", walk_end::missing, as_game},
        {"root's link into the user's folder", "root_to_own", walk_end::found, as_game},
        {"a third user's folder inside the user's", "game/p/players.txt", walk_end::refused, {}},
        {"a folder a group may write, inside the user's", "game/team/teams.txt", walk_end::found, as_no_one},
        {"a folder a group may write", "team/teams.txt", walk_end::found, as_team},
        {"a folder everyone may write", "open/any.txt", walk_end::found, as_no_one},
        {"the user's folder that root's group may write", "root_group/games.txt", walk_end::found,
         platform::identity{game, platform::no_group}},
        {"the user's link in a sticky folder open to all", "sticky/by_game", walk_end::refused, {}},
        {"the folder owner's link in a sticky folder open to all", "sticky/by_root", walk_end::found, as_game},
        {"another's file in a sticky folder", "sticky/players.txt", walk_end::found, as_player},
        {"root's file in a sticky folder", "sticky/roots.txt", walk_end::found, {}},
        {"the user's folder in a sticky folder", "sticky/games/new.txt", walk_end::missing, as_game},
        {"the user's link to a third user's file in a sticky folder", "game/to_sticky_players", walk_end::refused, {}},
        {"the user's link to root's file in a sticky folder", "game/to_sticky_roots", walk_end::found, as_game},
        {"a member's link in a folder a group may write", "team/by_player", walk_end::found, as_team},
        {"the runner's link in a sticky folder of the user's", "games_sticky/by_root", walk_end::found, as_game},
    };
    for (const auto& r : rows) {
        platform::walked at = platform::walk(path(r.name).c_str());
        EXPECT_EQ(at.end, r.end) << r.what;
        if (r.end != walk_end::refused) {
            EXPECT_EQ(at.as, r.as) << r.what;
        }
    }
}

// What the walk found is opened with the rights it found there: in the
// user's folder, root's file that only root may read is not read, and
// root's file that the user may only read is not written.
TEST_F(path_walk_test, what_the_user_whose_rights_hold_may_not_do_is_not_done)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a folder to another user";
    const uid_t game = 61001;
    fs::create_directory(top / "game");
    ASSERT_EQ(::chown(path("game").c_str(), game, game), 0);
    write_bytes(path("game/own.txt"), "own\r\n");
    ASSERT_EQ(::chown(path("game/own.txt").c_str(), game, game), 0);
    write_bytes(path("game/secret.txt"), "root's own\r\n");
    ASSERT_EQ(::chmod(path("game/secret.txt").c_str(), 0600), 0);
    write_bytes(path("game/readable.txt"), "root's\r\n");
    struct row {
        const char* name;
        bool reads, writes;
    };
    for (const auto& r : {row{"game/own.txt", true, true}, row{"game/secret.txt", false, false},
                          row{"game/readable.txt", true, false}, row{"list.txt", true, true}}) {
        for (int flags : {O_RDONLY, O_WRONLY}) {
            platform::walked at = platform::walk(path(r.name).c_str());
            ASSERT_EQ(at.end, walk_end::found) << r.name;
            platform::descriptor file;
            platform::attempt opened = platform::open_walked(at, flags, file);
            bool wanted = flags == O_RDONLY ? r.reads : r.writes;
            EXPECT_EQ(opened, wanted ? platform::attempt::done : platform::attempt::failed)
                << r.name << (flags == O_RDONLY ? " read" : " written");
            EXPECT_EQ(static_cast<bool>(file), wanted) << r.name;
        }
    }
    EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0) << "the run's own rights are not back";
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
// first: what it leads to is found with that user's rights, as any other
// path through it.
TEST_F(path_walk_test, a_relative_path_from_another_users_working_folder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a folder to another user";
    fs::create_directory(top / "game");
    ASSERT_EQ(::chown(path("game").c_str(), 61001, 61001), 0);
    fs::create_hard_link(top / "list.txt", top / "game/linked.txt");
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(top / "game");
    platform::walked at = platform::walk("linked.txt");
    platform::walk_end end = at.end;
    std::filesystem::current_path(saved);
    EXPECT_EQ(end, walk_end::found);
    EXPECT_EQ(at.as, (platform::acting{platform::identity{61001, 61001}}));
}

}  // namespace
