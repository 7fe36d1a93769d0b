// End to end: a user's run past another user's folder, which judges each
// step by that user's rights where it cannot take them on, and the locks
// that a user who may only read a file holds on it, which hold no run up.
#include "e2e/support/tool_run.hpp"

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class other_users_runs : public tool_run {};

// A run of a user who cannot take another's identity judges each step
// past another user's folder by that user's owner, group, mode bits and
// ACL, before the kernel judges it by the runner's own: what the runner may
// do there but that user could not is refused. The player may write acl/
// by its ACL, as may the game's user, so it is nobody's; team/, which the
// player's group may write, is a member's of that group with no rights of
// its own, who may not read even the player's own file there, and whose
// list in place there is written over, as the player can give the new file
// no owner but its own.
TEST_F(other_users_runs, a_users_run_judges_each_step_past_another_users_folder)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool as other users, and a native build";
    const std::string none = "(none)", list = "(list)";
    struct row {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
        std::vector<std::pair<std::string, std::string>> after;  // each file: its bytes, or what it holds
        bool replaced;                                           // team/maps.txt a new file
        const char* groups = "61003";                            // the player's
    };
    const row rows[] = {
        {"a list past a folder that the player may only search, that another group may write",
         {"shut/maps.txt", "open/out.txt"},
         "",
         {{"open/out.txt", list}},
         false,
         "61002"},
        {"a list of two links in place in a folder that nobody may add a file to",
         {"acl/twins.txt", "acl/twins.txt"},
         "",
         {{"acl/twins.txt", list}},
         false},
        {"a new output in a folder whose ACL lets only root and the player write",
         {"team/maps.txt", "rooted/out.txt"},
         "",
         {{"rooted/out.txt", list}},
         false},
        {"a new output in a folder that the player may write by its ACL, and nobody may not",
         {"team/maps.txt", "acl/out.txt"},
         "File create error: acl/out.txt\r\n",
         {{"acl/out.txt", none}},
         false},
        {"a list that the player may read by its ACL, and nobody may not",
         {"acl/maps.txt", "team/out.txt"},
         "File open error: acl/maps.txt\r\n",
         {{"team/out.txt", none}},
         false},
        {"the player's own file that the group may not read, in a folder the group may write",
         {"team/own.txt", "team/out.txt"},
         "File open error: team/own.txt\r\n",
         {{"team/out.txt", none}},
         false},
        {"another user's file in a folder open to all, which nobody may not write",
         {"team/maps.txt", "open/others.txt"},
         "File create error: open/others.txt\r\n",
         {{"open/others.txt", untouched}},
         false},
        {"a list in place in a folder the group may write",
         {"team/maps.txt", "team/maps.txt"},
         "",
         {{"team/maps.txt", list}},
         false},
        {"a new output in a folder the group may write",
         {"team/maps.txt", "team/out.txt"},
         "",
         {{"team/out.txt", list}, {"team/maps.txt", three_maps}},
         false},
    };
    const std::string player_tool = tool_for_others(dir);
    const fs::path top = dir.path();
    auto make = [&](const std::string& name, uid_t user, gid_t group, mode_t mode, const std::string& bytes) {
        if (bytes.empty())
            fs::create_directories(top / name);
        else
            write_bytes((top / name).string(), bytes);
        ASSERT_EQ(::chown((top / name).c_str(), user, group), 0) << name;
        ASSERT_EQ(::chmod((top / name).c_str(), mode), 0) << name;
    };
    for (const auto& r : rows) {
        for (const char* name : {"acl", "team", "open", "shut", "rooted"})
            fs::remove_all(top / name);
        make("rooted", 0, 0, 0755, "");
        make("acl", 0, 0, 0775, "");
        make("acl/maps.txt", 0, 0, 0640, three_maps);
        make("acl/twins.txt", 0, 0, 0666, three_maps);
        fs::create_hard_link(top / "acl/twins.txt", top / "acl/twins2.txt");
        make("shut", 0, 61005, 0771, "");
        make("shut/maps.txt", 0, 61005, 0640, three_maps);
        make("team", 0, 61003, 02775, "");
        make("team/maps.txt", 0, 61003, 0660, three_maps);
        make("team/own.txt", 61002, 61002, 0600, three_maps);
        make("open", 0, 0, 0777, "");
        make("open/others.txt", 61001, 61001, 0644, untouched);
        process_result acl = run_script(
            "cd '" + top.string() +
            "' && setfacl -m u:61002:rwx,u:61001:rwx acl && setfacl -m u:61002:r acl/maps.txt shut/maps.txt && "
            "setfacl -m u:0:rwx,u:61002:rwx rooted");
        if (acl.status != 0)
            GTEST_SKIP() << "no ACLs here: " << acl.err;
        ino_t before = status_of((top / "team/maps.txt").string()).st_ino;
        ino_t twins = status_of((top / "acl/twins.txt").string()).st_ino;
        // Past the clock's coarse steps, so that any name added or removed
        // there would show in the folder's time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        struct stat acl_folder = status_of((top / "acl").string());
        std::string command = "cd '" + top.string() +
                              "' && exec timeout 20 setpriv --reuid=61002 --regid=61002 --groups=" + r.groups + " '" +
                              player_tool + "'";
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
            else
                EXPECT_EQ(read_bytes(path.string()), bytes) << r.what << ": " << name;
        }
        struct stat team_list = status_of((top / "team/maps.txt").string());
        EXPECT_EQ(team_list.st_ino != before, r.replaced) << r.what;
        EXPECT_EQ(team_list.st_uid, 0u) << r.what;
        EXPECT_EQ(team_list.st_gid, 61003u) << r.what;
        EXPECT_EQ(entries_of(top / "team").size(), fs::exists(top / "team/out.txt") ? 3u : 2u)
            << r.what << ": a file left beside the lists";
        // Nobody may add a name to acl/, so no run made one there, even for
        // a moment.
        struct stat acl_after = status_of((top / "acl").string());
        EXPECT_EQ(acl_after.st_mtim.tv_sec, acl_folder.st_mtim.tv_sec) << r.what;
        EXPECT_EQ(acl_after.st_mtim.tv_nsec, acl_folder.st_mtim.tv_nsec) << r.what << ": a name made in acl/";
        EXPECT_EQ(status_of((top / "acl/twins.txt").string()).st_ino, twins) << r.what;
    }
}

// Another user who may only read a file holds every lock that a reader may
// take on it: an open file description lock, a POSIX record lock, a shared
// flock and an exclusive one. None holds a run up nor makes it fail, on the
// config file, a plain output, or the list of two links in place, which is
// written over with the lock beside it that no mere reader can open. Each
// run is done within a moment; the timeout only ends one that would wait.
TEST_F(other_users_runs, no_lock_that_a_mere_reader_holds_keeps_a_run_waiting)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to hold a lock as another user, and a native build";
    tool_for_others(dir);  // the test's folder open to the other user
    const std::string holder =
        "setpriv --reuid=61002 --regid=61002 --clear-groups python3 -c '"
        "import fcntl, os, struct, sys, time\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "how = sys.argv[2]\n"
        "if how == \"description\":\n"
        "    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack(\"hhqqi4x\", fcntl.F_RDLCK, 0, 0, 0, 0))\n"
        "elif how == \"record\":\n"
        "    fcntl.lockf(fd, fcntl.LOCK_SH)\n"
        "else:\n"
        "    fcntl.flock(fd, fcntl.LOCK_EX if how == \"exclusive flock\" else fcntl.LOCK_SH)\n"
        "print(\"held\", os.getpid(), flush=True)\n"
        "time.sleep(30)\n' ";
    struct target {
        const char* what;
        std::string held;  // the file whose lock the reader holds
        std::string arguments;
    };
    const target targets[] = {
        {"the config file", "first_map.cfg", "in.txt out.txt first_map.cfg"},
        {"a plain output", "out.txt", "in.txt out.txt"},
        {"the list of two links, in place", "in.txt", "in.txt in.txt"},
    };
    for (const auto& t : targets) {
        for (const char* how : {"description", "record", "shared flock", "exclusive flock"}) {
            const std::string what = std::string(t.what) + ", " + how;
            write_bytes(in, three_maps);
            make_untouched({out, dir.file("first_map.cfg")});
            fs::remove(dir.file("twin.txt"));
            fs::create_hard_link(in, dir.file("twin.txt"));  // written over in place, not replaced
            process_result r = run_script(
                "cd '" + dir.path().string() + "' && { " + holder + "'" + t.held + "' '" + how +
                "' & } | { read held holder && echo \"$held\" && start=$(date +%s%N) && timeout 20 " + "\"$tool\" " +
                t.arguments + "; echo \"status $? in $((($(date +%s%N) - start) / 1000000)) ms\"; kill \"$holder\"; }");
            std::smatch took;
            ASSERT_TRUE(std::regex_match(r.out, took, std::regex("held\nstatus 0 in ([0-9]+) ms\n")))
                << what << ": " << r.out << r.err;
            EXPECT_LT(std::stoi(took[1]), 5000) << what << ": the run waited for the reader";
            EXPECT_EQ(sorted_lines(read_bytes(t.held == "in.txt" ? in : out)), three_lines) << what;
            if (t.held == "first_map.cfg") {
                EXPECT_TRUE(std::regex_match(read_bytes(dir.file("first_map.cfg")),
                                             std::regex("set sv_first_map \"[^\"]+\"\r\n")))
                    << what;
            }
        }
    }
}

}  // namespace
