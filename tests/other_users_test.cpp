// End to end: what other users plant where root's or a user's run goes
// (links, hard links, pipes, files in sticky folders), and the locks that a
// user who may only read a list holds on it.
#include "support/tool_test.hpp"

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Links that another user planted where the run goes: a game server's user
// in its own folder, for the operator's run as root, or a user in a folder
// that the runner shares with it. Such a link leads only to a file of its
// owner's, or into a folder of its owner's for a file not there yet, and in
// a sticky folder that anyone may write, a link is followed only where the
// runner or the folder's owner made it. Anything else is the path's own
// error, and no file is read, created or written through the link.
TEST_F(tool_test, another_users_links_lead_only_into_that_users_files)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool and plant links as other users, and a native build";
    const uid_t game = 65534, player = 65533;  // the game server's user, and another
    const std::string none = "(none)", list = "(list)", config = "(config)", untouched = "untouched\n";
    struct row {
        const char* what;
        const char* plant;  // run by the game's user, in game/
        bool by_player;     // the run is the player's, else root's
        std::vector<std::string> arguments;
        const char* message;                                     // on the error stream, or "" for a success
        std::vector<std::pair<std::string, std::string>> after;  // each file: its bytes, or what it holds
        const char* root_plant = "";  // run by root in game/ first, as a hard link that no setting stops
    };
    const std::vector<std::string> game_run = {"game/maps.txt", "game/shuffled.txt", "game/first_map.cfg"};
    const row rows[] = {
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
        {"a link in a sticky folder open to all, to the user's own file",
         "ln -s ../game/lists/kept.txt ../sticky/out",
         false,
         {"game/maps.txt", "sticky/out"},
         "File create error: sticky/out\r\n",
         {{"game/lists/kept.txt", untouched}}},
        {"a link in a folder shared with the player, to the player's file",
         "ln -s victim.txt ../shared/out.txt",
         true,
         {"shared/maps.txt", "shared/out.txt"},
         "File create error: shared/out.txt\r\n",
         {{"shared/victim.txt", untouched}}},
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
         "File open error: game/maps.txt\r\n",
         {{"private/maps.txt", three_maps}},
         "rm maps.txt && ln ../private/maps.txt maps.txt"},
        {"the output as a hard link to root's link to root's file",
         "",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}},
         "ln -s bashrc ../private/to_bashrc && ln -P ../private/to_bashrc shuffled.txt"},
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
         "echo untouched >../team/out.txt && chmod 666 ../team/out.txt",
         false,
         {"game/maps.txt", "team/out.txt"},
         "File create error: team/out.txt\r\n",
         {{"team/out.txt", untouched}}},
        // The links that are followed as ever, and the files written as ever.
        {"the input as the user's own file of two links",
         "rm maps.txt && ln lists/own.txt maps.txt",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}}},
        {"root's own file of one link in the user's folder",
         "",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}},
         "echo untouched >shuffled.txt"},
        {"the user's list of two links in root's folder, for the player's run",
         "",
         true,
         {"gamelist.txt", "shared/out.txt"},
         "",
         {{"shared/out.txt", list}},
         "cp maps.txt ../gamelist.txt && chown 65534:65534 ../gamelist.txt && ln ../gamelist.txt ../gamelist2.txt"},
        {"root's device as the player's output", "", true, {"shared/maps.txt", "/dev/null"}, "", {}},
        {"root's own file in a sticky folder open to all",
         "",
         false,
         {"game/maps.txt", "sticky/root.txt"},
         "",
         {{"sticky/root.txt", list}}},
        {"the input as a link to the user's own file",
         "rm maps.txt && ln -s lists/own.txt maps.txt",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}}},
        {"the output as a link to the user's own file",
         "ln -s lists/kept.txt shuffled.txt",
         false,
         game_run,
         "",
         {{"game/lists/kept.txt", list}, {"game/first_map.cfg", config}}},
        {"the config file as a link to a new file in the user's own folder",
         "ln -s lists/first.cfg first_map.cfg",
         false,
         game_run,
         "",
         {{"game/lists/first.cfg", config}, {"game/shuffled.txt", list}}},
        {"the folder owner's link in a sticky folder open to all",
         "",
         false,
         {"game/maps.txt", "sticky/root"},
         "",
         {{"game/lists/kept.txt", list}}},
        {"root's link in a folder shared with the game's user, for the player's run",
         "",
         true,
         {"shared/maps.txt", "shared/by_root"},
         "",
         {{"shared/victim.txt", list}}},
        {"the player's own link in a folder shared with the game's user",
         "",
         true,
         {"shared/maps.txt", "shared/mine.txt"},
         "",
         {{"shared/victim.txt", list}}},
    };
    const std::string player_tool = tool_for_others(dir);
    const fs::path top = dir.path();
    auto owned = [](const fs::path& path, uid_t user, mode_t mode) {
        ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
        if (!fs::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    };
    auto file = [&](const std::string& name, const std::string& bytes, uid_t user, mode_t mode) {
        write_bytes((top / name).string(), bytes);
        owned(top / name, user, mode);
    };
    auto link = [&](const std::string& target, const std::string& name, uid_t user) {
        fs::create_symlink(target, top / name);
        owned(top / name, user, 0);
    };
    for (const auto& r : rows) {
        for (const char* name : {"game", "private", "sticky", "team", "shared", "gamelist.txt", "gamelist2.txt"})
            fs::remove_all(top / name);
        fs::create_directories(top / "game/lists");
        fs::create_directories(top / "private");
        fs::create_directories(top / "sticky");
        fs::create_directories(top / "team");
        fs::create_directories(top / "shared");
        owned(top / "game", game, 0755);
        owned(top / "game/lists", game, 0755);
        owned(top / "private", 0, 0700);
        owned(top / "sticky", 0, 01777);
        owned(top / "team", 0, 01770);
        ASSERT_EQ(::chown((top / "team").c_str(), 0, game), 0);
        owned(top / "shared", player, 0777);
        file("game/maps.txt", three_maps, game, 0644);
        file("game/lists/own.txt", three_maps, game, 0644);
        file("game/lists/kept.txt", untouched, game, 0644);
        file("private/bashrc", untouched, 0, 0644);
        file("private/maps.txt", three_maps, 0, 0644);
        file("private/secret", "root_only \"Root's own\"\r\n", 0, 0600);
        file("shared/maps.txt", three_maps, player, 0644);
        file("shared/victim.txt", untouched, player, 0644);
        link("../game/lists/kept.txt", "sticky/root", 0);
        link("victim.txt", "shared/mine.txt", player);
        link("victim.txt", "shared/by_root", 0);
        file("sticky/root.txt", untouched, 0, 0644);
        if (*r.root_plant) {
            process_result planted = run_script("cd '" + (top / "game").string() + "' && " + r.root_plant);
            ASSERT_EQ(planted.status, 0) << r.what << ": " << planted.err;
        }
        if (*r.plant) {
            process_result planted =
                run_script("cd '" + (top / "game").string() +
                           "' && exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + r.plant + "'");
            ASSERT_EQ(planted.status, 0) << r.what << ": " << planted.err;
        }
        // A run that waits for good ends at the timeout, with its status.
        std::string command = "cd '" + top.string() + "' && exec timeout 20 ";
        command +=
            r.by_player ? "setpriv --reuid=65533 --regid=65533 --clear-groups '" + player_tool + "'" : "\"$tool\"";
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
    }
}

// Another user who may only read root's list holds every lock that a
// reader may take on it: none shuts out a run, for a lock that keeps a run
// waiting needs the right to write the file. Each run goes on at once; the
// timeout only ends a run that would wait for good.
TEST_F(tool_test, a_lock_that_a_mere_reader_holds_keeps_no_run_waiting)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to hold a lock as another user, and a native build";
    tool_for_others(dir);  // the test's folder open to the other user
    write_bytes(in, three_maps);
    fs::create_hard_link(in, dir.file("twin.txt"));  // written over in place, not replaced
    const std::string holder = "setpriv --reuid=65533 --regid=65533 --clear-groups ";
    for (const char* hold : {"flock -x 9", "flock -s 9"}) {
        process_result r = run_script(
            "cd '" + dir.path().string() + "' && { " + holder + "sh -c '" + hold +
            " && echo held && exec sleep 30' 9<in.txt & } | { read held && echo \"$held\" && timeout 20 \"$tool\" " +
            "in.txt in.txt; echo \"status $?\"; pkill -u 65533 -x sleep; }");
        EXPECT_EQ(r.out, "held\nstatus 0\n") << hold << ": " << r.err;
        EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines) << hold;
        write_bytes(in, three_maps);
    }
}

}  // namespace
