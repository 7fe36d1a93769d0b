// End to end: in-place runs where owners and permissions decide whether the
// list is replaced, written in place or refused: another owner's file, a
// folder that takes no new file, and working folders that may not be read
// or searched.
#include "e2e/support/tool_run.hpp"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class permissions : public tool_run {};

// Root keeps any owner and group. As a user who owns neither the folder
// nor, in some rows, the file, the file is replaced where its owner and
// group can be kept and the folder takes a new file, written in place where
// not, and refused where it is read-only; without /proc the same, through a
// new file with a hidden name, which alone needs a mount namespace.
TEST_F(permissions, in_place_runs_keep_the_owner_or_write_in_place)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool as another user, and a native build";
    const uid_t nobody = 65534;
    struct row {
        const char* what;
        bool as_nobody;
        uid_t owner;
        gid_t group;
        mode_t mode, folder;
        bool replaced;  // a new file in the old one's place
        const char* err;
    };
    const row rows[] = {
        {"root, another owner's file", false, nobody, nobody, 0644, 0755, true, ""},
        {"root, another owner's file of root's group", false, nobody, 0, 0644, 0755, true, ""},
        {"the user's file in an open folder", true, nobody, nobody, 0644, 0777, true, ""},
        {"another owner's file, writable", true, 0, 0, 0666, 0777, false, ""},
        {"the user's file of another group", true, nobody, 0, 0666, 0777, false, ""},
        {"a folder that takes no new file", true, nobody, nobody, 0644, 0755, false, ""},
        {"a read-only file", true, nobody, nobody, 0444, 0777, false, "File create error: "},
    };
    fs::path folder = dir.path() / "shared";
    std::string list = (folder / "maps.txt").string();
    const std::string user_tool = tool_for_others(dir);
    std::string skipped;  // rows that cannot run here, reported as a skip
    for (bool hide_proc : {false, true}) {
        if (hide_proc && needs_proc) {
            skipped += std::string("no /proc: ") + needs_proc_reason;
            continue;
        }
        for (const auto& r : rows) {
            std::string what = std::string(r.what) + (hide_proc ? ", no /proc" : "");
            fs::create_directory(folder);
            write_bytes(list, three_maps);
            ASSERT_EQ(::chown(list.c_str(), r.owner, r.group), 0);
            ASSERT_EQ(::chmod(list.c_str(), r.mode), 0);
            ASSERT_EQ(::chmod(folder.c_str(), r.folder), 0);
            struct stat before = status_of(list);
            std::string command =
                std::string(r.as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") + "'" +
                (r.as_nobody ? user_tool : tool) + "' '" + list + "' '" + list + "'";
            process_result result = run_script_hiding_proc(hide_proc, "exec " + command);
            if (no_mount_namespace(result)) {
                fs::remove_all(folder);
                if (!hide_proc)
                    GTEST_SKIP() << "no setpriv here: " << result.err;
                skipped += "no /proc: no mount namespace (needs root and unshare): " + result.err;
                break;
            }
            struct stat after = status_of(list);
            if (*r.err) {
                expect_failure(result, r.err + list + "\r\n");
                EXPECT_EQ(read_bytes(list), three_maps) << what;
            } else {
                expect_success(result);
                EXPECT_EQ(sorted_lines(read_bytes(list)), three_lines) << what;
            }
            EXPECT_EQ(after.st_ino != before.st_ino, r.replaced) << what;
            EXPECT_EQ(after.st_uid, r.owner) << what;
            EXPECT_EQ(after.st_gid, r.group) << what;
            EXPECT_EQ(after.st_mode & 07777, r.mode) << what;
            EXPECT_EQ(entries_of(folder), std::vector<std::string>{"maps.txt"}) << what;
            fs::remove_all(folder);
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A working folder deeper than PATH_MAX, or below a folder that its user
// may not read, is no reason to write the list in place: it is replaced, and
// a disk that fills up leaves it whole. A folder that may be searched but
// not read takes no sync, so there the list is overwritten. Root runs as
// another user here, whom the permissions bind.
TEST_F(permissions, in_place_runs_below_a_deep_or_unreadable_folder)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    const std::string list = numbered_list(100);
    write_bytes(in, list);
    const std::string step(200, 'd');
    struct row {
        const char* what;
        std::string setup;  // leaves the shell in the folder that holds list.txt
        std::string limit;  // a file size limit, if any
        const char* err;
        bool replaced;
    };
    const std::string deep = "for i in $(seq 25); do mkdir " + step + " && cd -P " + step + " || exit 99; done; ";
    const std::string unreadable = "mkdir -p top/sub && chmod 0111 top && cd -P top/sub || exit 99; ";
    const std::string closed = "mkdir box && cd -P box && chmod 0300 . || exit 99; ";
    const row rows[] = {
        {"deeper than PATH_MAX", deep, "", "", true},
        {"deeper than PATH_MAX, on a full disk", deep, "trap '' XFSZ; ulimit -f 1; ", "File write error: list.txt\r\n",
         false},
        {"below an unreadable folder", unreadable, "", "", true},
        {"in a folder that may be searched but not read", closed, "", "", false},
    };
    fs::path home = dir.path() / "home";
    fs::create_directory(home);
    std::string user;
    std::string runs = tool;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        runs = tool_for_others(dir);
    }
    for (const auto& r : rows) {
        std::string inner = "cd '" + home.string() + "' && " + r.setup + "cp '" + in +
                            "' list.txt && before=$(stat -c %i list.txt) && (" + r.limit + "exec '" + runs +
                            "' list.txt list.txt); status=$?; chmod 0700 .; [ $(stat -c %i list.txt) = "
                            "$before ] && echo same; ls -A; cmp -s list.txt '" +
                            in + "' && echo whole; echo \"status $status\"";
        process_result result =
            run_script(user + "sh -c '" + std::regex_replace(inner, std::regex("'"), "'\\''") + "'");
        if (result.status == 99)
            GTEST_SKIP() << "cannot make the folders: " << result.err;
        EXPECT_EQ(result.err, r.err) << r.what;
        std::string want = std::string(r.replaced ? "" : "same\n") + "list.txt\n" + (*r.err ? "whole\n" : "") +
                           "status " + (*r.err ? "255" : "0") + "\n";
        EXPECT_EQ(result.out, want) << r.what;
        run_script("chmod -R u+rwx '" + home.string() + "'; rm -rf '" + home.string() + "'/*");
    }
}

// A working folder below one that may not be searched: a path from the root
// still leads where it says, and the list there is replaced. (Root's run
// would search the folder all the same, so the run is another user's.)
TEST_F(permissions, a_path_from_the_root_below_a_folder_that_may_not_be_searched)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool as another user, and a native build";
    fs::path home = dir.path() / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    std::string list = (home / "list.txt").string();
    std::string inner = "cd '" + home.string() + "' && cp '" + in + "' '" + list +
                        "' && mkdir -p shut/in && cd -P shut/in && chmod 0 .. || exit 99; before=$(stat -c %i '" +
                        list + "'); '" + tool_for_others(dir) + "' '" + list + "' '" + list +
                        "'; echo \"status $?\"; [ $(stat -c %i '" + list + "') = $before ] || echo replaced";
    write_bytes(in, three_maps);
    process_result r = run_script("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" +
                                  std::regex_replace(inner, std::regex("'"), "'\\''") + "'");
    run_script("chmod -R u+rwx '" + home.string() + "'");
    ASSERT_NE(r.status, 99) << r.err;
    EXPECT_EQ(r.out, "status 0\nreplaced\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(read_bytes(list)), three_lines);
}

}  // namespace
