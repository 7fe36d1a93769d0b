// End to end: what other users do where root's or a user's run goes (links,
// hard links, pipes, files moved in, root's own links moved).
#include "e2e/support/tool_run.hpp"

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class other_users : public tool_run {};

// What another user does where root's or a user's run goes: plants links,
// hard links and pipes, moves files in, renames root's own links. Past a
// folder that another user owns or may write, the run does only what that
// user could do itself: it reads what that user may read, writes where that
// user may write, follows links as that user would. In a sticky folder each
// entry is its owner's; a folder that a group may write is a member's of
// that group, one that everyone may write nobody's. Another user's pipe is
// never opened, nor another's file in a sticky folder written, and in a
// sticky folder that anyone may write only the runner's and the folder
// owner's links are followed. Anything else is the path's own error, and no
// file is read, created or written that the user could not.
TEST_F(other_users, past_another_users_folder_a_run_does_only_what_that_user_could)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool and plant files as other users, and a native build";
    const uid_t game = 61001, player = 61002, victim = 61004;
    const gid_t team = 61003;  // the game's user belongs to it
    const std::string none = "(none)", list = "(list)", config = "(config)", untouched = "untouched\n";
    const std::string secret = "root_only \"Root's own\"\r\n";
    struct row {
        const char* what;
        const char* plant;  // run by the game's user, in game/
        bool by_player;     // the run is the player's, else root's
        std::vector<std::string> arguments;
        const char* message;                                     // on the error stream, or "" for a success
        std::vector<std::pair<std::string, std::string>> after;  // each file: its bytes, or what it holds
        const char* root_plant = "";                             // run by root in game/ first
        std::vector<std::pair<std::string, uid_t>> owners = {};  // each file's owner afterwards
    };
    const std::vector<std::string> game_run = {"game/maps.txt", "game/shuffled.txt", "game/first_map.cfg"};
    const std::vector<std::string> group_run = {"group/maps.txt", "group/out.txt"};
    const std::vector<std::string> team_run = {"team/maps.txt", "team/out.txt", "team/first_map.cfg"};
    const row rows[] = {
        // The user's links, to root's files and folders.
        {"the config file as a link to root's file",
         "ln -s ../private/bashrc first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"private/bashrc", untouched}, {"game/shuffled.txt", list}}},
        {"the output as a link to root's file",
         "ln -s ../private/bashrc shuffled.txt",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}, {"game/first_map.cfg", none}}},
        {"the input as a link to a file that root alone may read",
         "rm maps.txt && ln -s ../private/secret maps.txt",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/shuffled.txt", none}}},
        {"the config file as a link to a new file in root's folder",
         "ln -s ../private/new.cfg first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"private/new.cfg", none}, {"game/shuffled.txt", list}}},
        {"the output through a link to root's folder",
         "ln -s ../private hers && ln -s hers/bashrc shuffled.txt",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}}},
        {"the config file as a link to root's file that the user may read",
         "ln -s ../etc/admins.cfg first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"etc/admins.cfg", untouched}, {"game/shuffled.txt", list}}},
        {"a link in a sticky folder open to all, to the user's own file",
         "ln -s ../game/lists/kept.txt ../sticky/out",
         false,
         {"game/maps.txt", "sticky/out"},
         "File create error: sticky/out\r\n",
         {{"game/lists/kept.txt", untouched}}},
        // Files moved in: root's, and a victim's in a folder that the user's
        // group may write.
        {"root's file that root alone may read, moved in as the input",
         "rm maps.txt && mv rcon.cfg maps.txt",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/maps.txt", secret}, {"game/shuffled.txt", none}, {"game/first_map.cfg", none}},
         "printf 'root_only \"Root'\\''s own\"\\r\\n' >rcon.cfg && chmod 600 rcon.cfg",
         {{"game/maps.txt", 0}}},
        {"root's file that root alone may read, moved in as the config file",
         "mv rcon.cfg first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"game/first_map.cfg", secret}, {"game/shuffled.txt", list}},
         "printf 'root_only \"Root'\\''s own\"\\r\\n' >rcon.cfg && chmod 600 rcon.cfg",
         {{"game/first_map.cfg", 0}}},
        {"a victim's file moved in as the input, in a folder the user's group may write",
         "rm ../group/maps.txt && mv ../group/victim.txt ../group/maps.txt",
         false,
         group_run,
         "File open error: group/maps.txt\r\n",
         {{"group/out.txt", none}},
         "",
         {{"group/maps.txt", victim}}},
        // Root's own links, moved by the user.
        {"root's link to root's file that the user may read, moved to the config file",
         "mv admins first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"etc/admins.cfg", untouched}, {"game/shuffled.txt", list}},
         "ln -s ../etc/admins.cfg admins"},
        {"root's link to a file that root alone may read, moved to the input",
         "rm maps.txt && mv rcon maps.txt",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/shuffled.txt", none}},
         "ln -s ../private/secret rcon"},
        // Root's files linked into the user's folder by another name.
        {"the config file as a hard link to root's file",
         "",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"private/bashrc", untouched}, {"game/shuffled.txt", list}},
         "ln ../private/bashrc first_map.cfg"},
        {"the output as a hard link to root's file",
         "",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}, {"game/first_map.cfg", none}},
         "ln ../private/bashrc shuffled.txt"},
        {"the input as a hard link to a file that root alone may read",
         "",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/shuffled.txt", none}},
         "rm maps.txt && ln ../private/secret maps.txt"},
        {"a hard link to root's list, in place",
         "",
         false,
         {"game/maps.txt", "game/maps.txt"},
         "File create error: game/maps.txt\r\n",
         {{"private/maps.txt", three_maps}},
         "rm maps.txt && ln ../private/maps.txt maps.txt"},
        // A link leads from the folder it is found in: root's link of root's
        // folder, linked into the user's, leads into the user's folder.
        {"the output as a hard link to root's link to root's file",
         "",
         false,
         game_run,
         "",
         {{"private/bashrc", untouched}, {"game/bashrc", list}},
         "ln -s bashrc ../private/to_bashrc && ln -P ../private/to_bashrc shuffled.txt",
         {{"game/bashrc", game}}},
        {"the config file as a hard link to root's file, in a folder the user's group may write",
         "",
         false,
         team_run,
         "File create error: team/first_map.cfg\r\n",
         {{"etc/profile", untouched}, {"team/out.txt", list}},
         "ln ../etc/profile ../team/first_map.cfg"},
        {"the input as a hard link to a file that root alone may read, in a folder the user's group may write",
         "",
         false,
         team_run,
         "File open error: team/maps.txt\r\n",
         {{"team/out.txt", none}},
         "rm ../team/maps.txt && ln ../private/secret ../team/maps.txt"},
        // Pipes of the user's, which a run would wait on for good.
        {"the config file as the user's pipe",
         "mkfifo first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"game/shuffled.txt", list}}},
        {"the output as the user's pipe",
         "mkfifo shuffled.txt",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"game/first_map.cfg", none}}},
        {"the input as the user's pipe",
         "rm maps.txt && mkfifo maps.txt",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/shuffled.txt", none}}},
        // Another's file in a sticky folder that others may write.
        {"the user's file in a sticky folder open to all",
         "echo untouched >../sticky/out.txt && chmod 666 ../sticky/out.txt",
         false,
         {"game/maps.txt", "sticky/out.txt"},
         "File create error: sticky/out.txt\r\n",
         {{"sticky/out.txt", untouched}}},
        {"the user's file in a sticky folder that the user's group may write",
         "echo untouched >../crew/out.txt && chmod 666 ../crew/out.txt",
         false,
         {"game/maps.txt", "crew/out.txt"},
         "File create error: crew/out.txt\r\n",
         {{"crew/out.txt", untouched}}},
        // A folder that everyone may write is nobody's: the player's link
        // there, or root's, leads to nothing that nobody may write.
        {"a link in a folder open to all, to the player's file, for the player's run",
         "ln -s victim.txt ../shared/out.txt",
         true,
         {"shared/maps.txt", "shared/out.txt"},
         "File create error: shared/out.txt\r\n",
         {{"shared/victim.txt", untouched}}},
        {"root's link in a folder open to all, for the player's run",
         "",
         true,
         {"shared/maps.txt", "shared/by_root"},
         "File create error: shared/by_root\r\n",
         {{"shared/victim.txt", untouched}}},
        {"root's own file in the user's folder, which the user may not write",
         "",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"game/shuffled.txt", untouched}, {"game/first_map.cfg", none}},
         "echo untouched >shuffled.txt",
         {{"game/shuffled.txt", 0}}},
        // What the user could do itself is done, as that user.
        {"the input as the user's own file of two links",
         "rm maps.txt && ln lists/own.txt maps.txt",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}},
         "",
         {{"game/shuffled.txt", game}, {"game/first_map.cfg", game}}},
        {"root's file that the user may write, in the user's folder, replaced as the user's",
         "",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}},
         "echo untouched >shuffled.txt && chmod 666 shuffled.txt",
         {{"game/shuffled.txt", game}}},
        {"the user's list of two links in root's folder, for the player's run",
         "",
         true,
         {"gamelist.txt", "shared/out.txt"},
         "",
         {{"shared/out.txt", list}},
         "cp maps.txt ../gamelist.txt && chown 61001:61001 ../gamelist.txt && ln ../gamelist.txt ../gamelist2.txt"},
        {"root's device as the player's output", "", true, {"shared/maps.txt", "/dev/null"}, "", {}},
        {"root's own file in a sticky folder open to all",
         "",
         false,
         {"game/maps.txt", "sticky/root.txt"},
         "",
         {{"sticky/root.txt", list}},
         "",
         {{"sticky/root.txt", 0}}},
        {"the input as a link to the user's own file",
         "rm maps.txt && ln -s lists/own.txt maps.txt",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}}},
        {"the input as a link to root's file that the user may read",
         "rm maps.txt && ln -s ../etc/maps.txt maps.txt",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"etc/maps.txt", three_maps}}},
        {"the output as a link to the user's own file",
         "ln -s lists/kept.txt shuffled.txt",
         false,
         game_run,
         "",
         {{"game/lists/kept.txt", list}, {"game/first_map.cfg", config}},
         "",
         {{"game/lists/kept.txt", game}}},
        {"the config file as a link to a new file in the user's own folder",
         "ln -s lists/first.cfg first_map.cfg",
         false,
         game_run,
         "",
         {{"game/lists/first.cfg", config}, {"game/shuffled.txt", list}},
         "",
         {{"game/lists/first.cfg", game}}},
        {"the folder owner's link in a sticky folder open to all",
         "",
         false,
         {"game/maps.txt", "sticky/root"},
         "",
         {{"game/lists/kept.txt", list}},
         "",
         {{"game/lists/kept.txt", game}}},
        {"a folder that the user's group may write",
         "",
         false,
         team_run,
         "",
         {{"team/out.txt", list}, {"team/first_map.cfg", config}},
         "",
         {{"team/out.txt", 65534u}, {"team/maps.txt", 0}}},
    };
    const std::string player_tool = tool_for_others(dir);
    const fs::path top = dir.path();
    auto owned = [](const fs::path& path, uid_t user, gid_t group, mode_t mode) {
        ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
        if (!fs::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    };
    auto folder = [&](const std::string& name, uid_t user, gid_t group, mode_t mode) {
        fs::create_directories(top / name);
        owned(top / name, user, group, mode);
    };
    auto file = [&](const std::string& name, const std::string& bytes, uid_t user, mode_t mode) {
        write_bytes((top / name).string(), bytes);
        owned(top / name, user, user, mode);
    };
    auto link = [&](const std::string& target, const std::string& name, uid_t user) {
        fs::create_symlink(target, top / name);
        owned(top / name, user, user, 0);
    };
    for (const auto& r : rows) {
        for (const char* name :
             {"game", "private", "etc", "sticky", "crew", "shared", "group", "team", "gamelist.txt", "gamelist2.txt"})
            fs::remove_all(top / name);
        folder("game", game, game, 0755);
        folder("game/lists", game, game, 0755);
        folder("private", 0, 0, 0700);
        folder("etc", 0, 0, 0755);
        folder("sticky", 0, 0, 01777);
        folder("crew", 0, game, 01770);
        folder("shared", player, player, 0777);
        folder("group", 0, team, 02770);
        folder("team", 0, team, 02775);
        file("game/maps.txt", three_maps, game, 0644);
        file("game/lists/own.txt", three_maps, game, 0644);
        file("game/lists/kept.txt", untouched, game, 0644);
        file("private/bashrc", untouched, 0, 0644);
        file("private/maps.txt", three_maps, 0, 0644);
        file("private/secret", secret, 0, 0600);
        file("etc/admins.cfg", untouched, 0, 0644);
        file("etc/profile", untouched, 0, 0644);
        file("etc/maps.txt", three_maps, 0, 0644);
        file("shared/maps.txt", three_maps, player, 0644);
        file("shared/victim.txt", untouched, player, 0644);
        file("group/maps.txt", three_maps, game, 0640);
        ASSERT_EQ(::chown((top / "group/maps.txt").c_str(), game, team), 0);
        file("group/victim.txt", secret, victim, 0600);
        file("team/maps.txt", three_maps, 0, 0644);
        link("../game/lists/kept.txt", "sticky/root", 0);
        link("victim.txt", "shared/by_root", 0);
        file("sticky/root.txt", untouched, 0, 0644);
        if (*r.root_plant) {
            process_result planted = run_script("cd '" + (top / "game").string() + "' && " + r.root_plant);
            ASSERT_EQ(planted.status, 0) << r.what << ": " << planted.err;
        }
        if (*r.plant) {
            process_result planted =
                run_script("cd '" + (top / "game").string() +
                           "' && exec setpriv --reuid=61001 --regid=61001 --groups=61003 sh -c '" + r.plant + "'");
            ASSERT_EQ(planted.status, 0) << r.what << ": " << planted.err;
        }
        // A run that waits for good ends at the timeout, with its status.
        std::string command = "cd '" + top.string() + "' && exec timeout 20 ";
        command +=
            r.by_player ? "setpriv --reuid=61002 --regid=61002 --clear-groups '" + player_tool + "'" : "\"$tool\"";
        for (const auto& argument : r.arguments)
            command += " '" + argument + "'";
        process_result result = run_script(command);
        if (*r.message)
            expect_failure(result, r.message);
        else
            expect_success(result);
        for (const auto& [name, bytes] : r.after) {
            fs::path path = top / name;
            if (bytes == none)
                EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << r.what << ": " << name;
            else if (bytes == list)
                EXPECT_EQ(sorted_lines(read_bytes(path.string())), three_lines) << r.what << ": " << name;
            else if (bytes == config)
                EXPECT_TRUE(std::regex_match(read_bytes(path.string()), std::regex("set sv_first_map \"[^\"]+\"\r\n")))
                    << r.what << ": " << name;
            else
                EXPECT_EQ(read_bytes(path.string()), bytes) << r.what << ": " << name;
        }
        for (const auto& [name, owner] : r.owners)
            EXPECT_EQ(status_of((top / name).string()).st_uid, owner) << r.what << ": " << name;
    }
}

}  // namespace
