// End to end: what another user does to a run's files while it runs (swaps
// the list for another's file at a known step, holds locks and leases), and
// the roots and depths that once sent a run astray or kept it for minutes.
// The waits that take the run's whole budget of 30 seconds are fault tests.
#include "e2e/support/tool_run.hpp"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class other_users_waits : public tool_run {};

// Another user swaps the list, in the user's own folder, with a victim's
// file in a folder that the user's group may write, at a known step of
// root's in-place run: the tracer holds the run back there for a second,
// and the swap is made once the folder shows the run has come to that step.
// Once the list has been read, the place holds a file that is not the list
// nor one of its owner, group and mode: it is not replaced. Once the new
// list is complete, the name no longer holds the list: it is not replaced
// either. The victim's file keeps its bytes, owner and mode wherever the
// swap left it, and so does the list.
TEST_F(other_users_waits, a_list_swapped_for_another_users_file_is_never_replaced)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run as other users, and a native build";
    struct row {
        const char* what;
        const char* held;     // strace's injection that holds the run back
        const char* reached;  // a shell test that is true once the run is held back
        const char* message;
    };
    const row rows[] = {
        // The lock file beside the list is there once the list is open, and
        // goes as the reading ends.
        {"once the list is read", "unlinkat:delay_enter=3000000:when=1", "[ -e game/.maps.txt.mapshuffle-lock ]",
         "File create error: game/maps.txt\r\n"},
        // The new list's sync comes once it has its hidden name.
        {"once the new list is complete", "fsync:delay_enter=3000000:when=1",
         "ls -A game | grep -q '^.maps.txt.mapshuffle-[0-9a-f]'", "File write error: game/maps.txt\r\n"},
    };
    tool_for_others(dir);
    const fs::path top = dir.path();
    const std::string secret = "victim \"secret\"\r\n";
    for (const auto& r : rows) {
        fs::remove_all(top / "game");
        fs::remove_all(top / "group");
        fs::create_directories(top / "game");
        fs::create_directories(top / "group");
        ASSERT_EQ(::chown((top / "game").c_str(), 61001, 61001), 0);
        ASSERT_EQ(::chown((top / "group").c_str(), 0, 61003), 0);
        ASSERT_EQ(::chmod((top / "group").c_str(), 02770), 0);
        write_bytes((top / "game/maps.txt").string(), three_maps);
        ASSERT_EQ(::chown((top / "game/maps.txt").c_str(), 61001, 61001), 0);
        write_bytes((top / "group/victim.txt").string(), secret);
        ASSERT_EQ(::chown((top / "group/victim.txt").c_str(), 61004, 61004), 0);
        ASSERT_EQ(::chmod((top / "group/victim.txt").c_str(), 0600), 0);
        const ino_t list = status_of((top / "game/maps.txt").string()).st_ino;
        const ino_t victim = status_of((top / "group/victim.txt").string()).st_ino;
        const std::string swap = "setpriv --reuid=61001 --regid=61001 --groups=61003 python3 -c 'import ctypes, os\n"
                                 "libc = ctypes.CDLL(None, use_errno=True)\n"
                                 "exchange = 2\n"
                                 "if libc.renameat2(-100, b\"group/victim.txt\", -100, b\"game/maps.txt\", exchange):\n"
                                 "    raise OSError(ctypes.get_errno(), \"renameat2\")\n'";
        process_result result =
            run_script("cd '" + top.string() + "' || exit 99; ASAN_OPTIONS=detect_leaks=0 strace -qq " +
                       "-o /dev/null -e inject=" + r.held + " \"$tool\" game/maps.txt game/maps.txt & until " +
                       r.reached + "; do sleep 0.01; done; " + swap + " || echo swap failed; wait $!");
        expect_failure(result, r.message);
        struct stat at_list = status_of((top / "game/maps.txt").string());
        struct stat at_victim = status_of((top / "group/victim.txt").string());
        EXPECT_EQ(at_list.st_ino, victim) << r.what << ": the swap was not made";
        EXPECT_EQ(read_bytes((top / "game/maps.txt").string()), secret) << r.what;
        EXPECT_EQ(at_list.st_uid, 61004u) << r.what;
        EXPECT_EQ(at_list.st_mode & 07777, 0600u) << r.what;
        EXPECT_EQ(at_victim.st_ino, list) << r.what;
        EXPECT_EQ(read_bytes((top / "group/victim.txt").string()), three_maps) << r.what;
        EXPECT_EQ(entries_of(top / "game"), std::vector<std::string>{"maps.txt"}) << r.what;
    }
}

// A run whose root is a chroot, entered without a change of its working
// folder, which stays outside: a path from the root leads into the chroot,
// as the kernel leads it, and never to the host's file of that path.
TEST_F(other_users_waits, a_path_from_the_root_stays_in_a_chroot_left_by_the_working_folder)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to enter a chroot, and a native build";
    const std::string top = dir.path().string();
    const std::string jail = top + "/jail";
    write_bytes(in, three_maps);
    fs::create_directories(jail + top);
    write_bytes(jail + in, "jailed \"In the jail\"\r\n");
    fs::create_directories(dir.path() / "outside");
    // The tool and what it loads, and a /proc for the sanitizers' runtime.
    process_result r = run_in_mount_namespace(
        "for lib in $(ldd '" + tool + "' 2>/dev/null | grep -o '/[^ ]*'); do mkdir -p '" + jail +
        "'$(dirname $lib) && cp $lib '" + jail + "'$lib || exit 99; done; cp '" + tool + "' '" + jail +
        "/mapshuffle' && mkdir '" + jail + "/proc' && mount -t proc proc '" + jail + "/proc' || exit 99; cd '" + top +
        "/outside' && exec python3 -c 'import os, sys; os.chroot(sys.argv[1]); os.execv(\"/mapshuffle\", "
        "[\"/mapshuffle\", sys.argv[2], sys.argv[3]])' '" +
        jail + "' '" + in + "' '" + out + "'");
    if (no_mount_namespace(r))
        GTEST_SKIP() << "no mount namespace (needs root and unshare): " << r.err;
    expect_success(r);
    EXPECT_EQ(read_bytes(jail + out), "jailed\t\"In the jail\"\r\n");
    EXPECT_FALSE(fs::exists(out)) << "the host's file of the path was written";
    EXPECT_EQ(read_bytes(in), three_maps);
}

}  // namespace
