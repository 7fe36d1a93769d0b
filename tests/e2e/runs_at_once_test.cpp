// End to end: runs at once on the same files, which never leave a list
// broken nor write over one that another run is still reading.
#include "e2e/support/tool_run.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class runs_at_once : public tool_run {};

// Eight runs at once on one file, each reading whatever the others left:
// each succeeds, and the file is always one whole output of the original
// entries; so too where the file has another hard link, and each run copies
// its list over the file in turn.
TEST_F(runs_at_once, runs_at_once_in_place_leave_one_whole_list)
{
#ifdef _WIN32
    GTEST_SKIP() << "wine replaces no file that another run holds open, and copies the new list in place instead";
#endif
    if (runs_emulated())
        GTEST_SKIP() << "the emulator can hang when the tests fork from several threads at once";
    std::vector<std::string> want;
    const std::string text = numbered_list(300, &want);
    std::string twin = dir.file("twin.txt");
    for (bool linked : {false, true}) {
        for (int round = 0; round < 20; ++round) {
            write_bytes(in, text);
            if (linked && !fs::exists(twin))
                fs::create_hard_link(in, twin);
            std::vector<process_result> results(8);
            std::vector<std::thread> runs;
            for (auto& result : results)
                runs.emplace_back([&] { result = run({in, in}); });
            for (auto& t : runs)
                t.join();
            for (const auto& r : results)
                expect_success(r);
            EXPECT_EQ(sorted_lines(read_bytes(in)), want) << "round " << round << (linked ? ", linked" : "");
            EXPECT_EQ(entries_of(dir.path()).size(), linked ? 2u : 1u) << "round " << round;
        }
    }
}

#ifndef _WIN32
// Another run reads the output under its shared lock: the output takes a
// new file, and that run reads the old bytes to its end, with no wait. A
// list of two links is written over in place, so a run that reads it holds
// the lock beside it, as the tool does, and the copy waits for that read to
// be done: the test holds the lock, sees the tool pause for it with the
// list whole, and lets go. So too in another user's folder, where the lock
// file is that user's, as its maker's rights were.
TEST_F(runs_at_once, an_output_is_written_only_once_another_runs_read_is_done)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script watches the tool's own calls";
    const std::string pausing = std::to_string(SYS_clock_nanosleep);
    enum class written { alone, linked, linked_in_another_users_folder };
    for (written how : {written::alone, written::linked, written::linked_in_another_users_folder}) {
        const bool linked = how != written::alone;
        const bool theirs = how == written::linked_in_another_users_folder;
        if (theirs && ::geteuid() != 0)
            continue;  // no other user's folder to make
        const fs::path folder = theirs ? dir.path() / "game" : dir.path();
        const std::string out = (folder / "out.txt").string();
        fs::create_directories(folder);
        write_bytes(in, three_maps);
        write_bytes(out, untouched);
        std::string twin = (folder / "twin.txt").string();
        if (linked)
            fs::create_hard_link(out, twin);
        // The lock a run's read holds: on the list itself, or beside it.
        std::string locked = linked ? (folder / ".out.txt.mapshuffle-lock").string() : out;
        if (linked)
            write_bytes(locked, "");
        if (theirs) {
            for (const std::string& path : {folder.string(), out, locked})
                ASSERT_EQ(::chown(path.c_str(), 61001, 61001), 0) << path;
        }
        process_result r =
            run_script("exec python3 - \"$tool\" '" + in + "' '" + out + "' '" + locked + "' <<'EOF'\n" +
                       "import fcntl, os, struct, subprocess, sys, time\n"
                       "tool, list, output, locked = sys.argv[1:]\n"
                       "reading = os.open(output, os.O_RDONLY)\n"
                       "held = os.open(locked, os.O_RDONLY)\n"
                       "fcntl.fcntl(held, fcntl.F_OFD_SETLK, struct.pack('hhqqi4x', fcntl.F_RDLCK, 0, 0, 0, 0))\n"
                       "run = subprocess.Popen([tool, list, output], stdin=subprocess.DEVNULL, pass_fds=())\n"
                       "paused = False\n"
                       "for _ in range(300):\n"
                       "    if run.poll() is not None:\n"
                       "        break\n"
                       "    paused = open(f'/proc/{run.pid}/syscall').read().split(' ')[0] == '" +
                       pausing +
                       "'\n"
                       "    if paused:\n"
                       "        print('paused with', open(output, newline='').read(), end='')\n"
                       "        break\n"
                       "    time.sleep(0.01)\n"
                       "os.close(held)\n"
                       "print('status', run.wait())\n"
                       "if locked == output:\n"
                       "    print('read', os.read(reading, 4096).decode(), end='')\n"
                       "EOF");
        EXPECT_EQ(r.out, linked ? "paused with " + untouched + "status 0\n" : "status 0\nread " + untouched)
            << static_cast<int>(how);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
        fs::remove(twin);
        fs::remove(folder / ".out.txt.mapshuffle-lock");
    }
}
#endif

}  // namespace
