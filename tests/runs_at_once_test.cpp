// End to end: runs at once on the same files, which never leave a list
// broken nor write over one that another run is still reading.
#include "support/tool_test.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/syscall.h>
#endif

namespace fs = std::filesystem;

namespace {

// Eight runs at once on one file, each reading whatever the others left:
// each succeeds, and the file is always one whole output of the original
// entries; so too where the file has another hard link, and each run copies
// its list over the file in turn.
TEST_F(tool_test, runs_at_once_in_place_leave_one_whole_list)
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
// Another run reads the output under its shared lock: the output is
// truncated and written only once that read is done. The test holds the
// lock as a run holds it, sees the tool pause for it with the output still
// whole, and lets go.
TEST_F(tool_test, an_output_is_written_only_once_another_runs_read_is_done)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script watches the tool's own calls";
    write_bytes(in, three_maps);
    make_untouched({out});
    const std::string pausing = std::to_string(SYS_clock_nanosleep);
    process_result r =
        run_script("exec python3 - \"$tool\" '" + in + "' '" + out + "' <<'EOF'\n" +
                   "import fcntl, os, struct, subprocess, sys, time\n"
                   "held = os.open(sys.argv[3], os.O_RDONLY)\n"
                   "fcntl.fcntl(held, fcntl.F_OFD_SETLK, struct.pack('hhqqi4x', fcntl.F_RDLCK, 0, 0, 0, 0))\n"
                   "tool = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, pass_fds=())\n"
                   "call = ''\n"
                   "for _ in range(1000):\n"
                   "    call = open(f'/proc/{tool.pid}/syscall').read().split(' ')[0]\n"
                   "    if call == '" +
                   pausing +
                   "':\n"
                   "        break\n"
                   "    time.sleep(0.01)\n"
                   "print('pauses:', call)\n"
                   "print(open(sys.argv[3], newline='').read(), end='')\n"
                   "os.close(held)\n"
                   "print('status', tool.wait())\n"
                   "EOF");
    EXPECT_EQ(r.out, "pauses: " + pausing + "\n" + untouched + "status 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
}
#endif

}  // namespace
