// Fault tests of what would keep a run for minutes: another user's locks let
// go one after the other and leases, which take the run's whole budget of
// 30 seconds for its waits, and a working folder tens of thousands deep,
// which takes tens of seconds to make.
#include "e2e/support/tool_run.hpp"

#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class waits_fault_test : public tool_run {};

// The budget that the README gives a run's waits, and the slack past it
// within which the run must be done.
constexpr int budget_ms = 30000;
constexpr int slack_ms = 3000;

// The status, the error stream and the milliseconds that `command` took,
// run once `holder`, in the background, has said on its output that it
// holds what it holds, and its process ID, to end it by.
struct timed {
    int status = -1;
    std::string err;
    long long took = -1;
};

timed run_timed(const std::string& holder, const std::string& command)
{
    process_result r =
        run_script("{ " + holder + " & } | { read held pid && start=$(date +%s%N) && " + command +
                   "; status=$?; echo \"$status $((($(date +%s%N) - start) / 1000000))\"; " + "kill \"$pid\"; }");
    timed t;
    std::smatch got;
    if (std::regex_match(r.out, got, std::regex("([0-9]+) ([0-9]+)\n"))) {
        t.status = std::stoi(got[1]);
        t.took = std::stoll(got[2]);
    }
    t.err = r.err;
    return t;
}

// Every wait of a run draws on one budget: another user's locks each let go
// before 30 seconds, one on the list and then one on the lock beside a
// config file of two links, which its copy over needs, end the run when the
// budget is spent, not at their sum; and a lease that its holder never
// gives up ends the run's open of the list within the budget, where the
// kernel would have kept it for 45 seconds. A lease given up at its break
// is a short wait.
TEST_F(waits_fault_test, a_runs_waits_draw_on_one_budget)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to hold locks and leases as another user, and a native build";
    tool_for_others(dir);
    struct row {
        const char* what;
        const char* holding;  // python, as the game's user, in game/
        int status;
        const char* message;
        int at_least_ms, at_most_ms;
    };
    const std::string lock =
        "def lock(path):\n"
        "    fd = os.open(path, os.O_RDWR)\n"
        "    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack(\"hhqqi4x\", fcntl.F_WRLCK, 0, 0, 0, 0))\n"
        "    return fd\n";
    const std::string lease = "F_SETLEASE = 1024\n"
                              "fd = os.open(\"maps.txt\", os.O_RDONLY)\n"
                              "fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)\n";
    const std::string chain = lock +
                              "os.close(os.open(\".first_map.cfg.mapshuffle-lock\", os.O_CREAT | os.O_WRONLY, 0o600))\n"
                              "listed, beside = lock(\"maps.txt\"), lock(\".first_map.cfg.mapshuffle-lock\")\n"
                              "print(\"held\", os.getpid(), flush=True)\n"
                              "time.sleep(20)\n"
                              "os.close(listed)\n"
                              "time.sleep(20)\n";
    const std::string kept = lease + "signal.signal(signal.SIGIO, signal.SIG_IGN)\n"
                                     "print(\"held\", os.getpid(), flush=True)\n"
                                     "time.sleep(50)\n";
    const std::string given_up = lease + "signal.signal(signal.SIGIO, lambda *_: fcntl.fcntl(fd, F_SETLEASE, "
                                         "fcntl.F_UNLCK))\n"
                                         "print(\"held\", os.getpid(), flush=True)\n"
                                         "time.sleep(50)\n";
    const row rows[] = {
        {"a lock on the list, then one beside the config file", chain.c_str(), 255,
         "File write error: game/first_map.cfg\r\n", budget_ms, budget_ms + slack_ms},
        {"a lease on the list, kept", kept.c_str(), 255, "File open error: game/maps.txt\r\n", budget_ms,
         budget_ms + slack_ms},
        {"a lease on the list, given up at its break", given_up.c_str(), 0, "", 0, slack_ms},
    };
    std::vector<timed> results(std::size(rows));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const fs::path folder = dir.path() / ("run" + std::to_string(i));
        fs::create_directories(folder / "game");
        ASSERT_EQ(::chown((folder / "game").c_str(), 61001, 61001), 0);
        for (const char* name : {"game/maps.txt", "game/first_map.cfg"}) {
            write_bytes((folder / name).string(), std::string(name) == "game/maps.txt" ? three_maps : untouched);
            ASSERT_EQ(::chown((folder / name).c_str(), 61001, 61001), 0);
        }
        fs::create_hard_link(folder / "game/first_map.cfg", folder / "game/first_map.twin");
        runs.emplace_back([&, i, folder] {
            results[i] = run_timed("cd '" + (folder / "game").string() +
                                       "' && setpriv --reuid=61001 --regid=61001 --clear-groups python3 -c '"
                                       "import fcntl, os, signal, struct, time\n" +
                                       rows[i].holding + "'",
                                   "cd '" + folder.string() +
                                       "' && timeout 60 \"$tool\" game/maps.txt game/shuffled.txt game/first_map.cfg");
        });
    }
    for (auto& run : runs)
        run.join();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const fs::path folder = dir.path() / ("run" + std::to_string(i));
        EXPECT_EQ(results[i].status, r.status) << r.what;
        EXPECT_EQ(results[i].err, r.message) << r.what;
        EXPECT_GE(results[i].took, r.at_least_ms) << r.what;
        EXPECT_LE(results[i].took, r.at_most_ms) << r.what;
        std::string config = read_bytes((folder / "game/first_map.cfg").string());
        if (r.status == 0) {
            EXPECT_TRUE(std::regex_match(config, std::regex("set sv_first_map \"[^\"]+\"\r\n"))) << r.what;
        } else {
            EXPECT_EQ(config, untouched) << r.what;
        }
        if (r.status == 0 || r.message == std::string("File write error: game/first_map.cfg\r\n")) {
            EXPECT_EQ(sorted_lines(read_bytes((folder / "game/shuffled.txt").string())), three_lines) << r.what;
        } else {
            EXPECT_FALSE(fs::exists(folder / "game/shuffled.txt")) << r.what;
        }
    }
}

// A working folder tens of thousands of folders deep, and a path of forty
// links from the root: the root is opened once per run, and the run is done
// within a moment, as reading and writing three maps takes.
TEST_F(waits_fault_test, a_deep_working_folder_and_a_chain_of_links_from_the_root)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    write_bytes(in, three_maps);
    const std::string top = dir.path().string();
    // Forty links, each by its whole path, the last to the list.
    std::string links = "ln -s '" + in + "' '" + top + "/link0'";
    for (int i = 1; i < 40; ++i)
        links +=
            " && ln -s '" + top + "/link" + std::to_string(i - 1) + "' '" + top + "/link" + std::to_string(i) + "'";
    process_result made = run_script(links);
    ASSERT_EQ(made.status, 0) << made.err;
    // Python makes the folders and goes down them, and climbs out at the end.
    process_result r = run_script("cd '" + top + "' && exec python3 - \"$tool\" '" + top + "' <<'EOF'\n" +
                                  "import os, subprocess, sys, time\n"
                                  "tool, top = sys.argv[1:]\n"
                                  "depth = 60000\n"
                                  "for _ in range(depth):\n"
                                  "    os.mkdir('d')\n"
                                  "    os.chdir('d')\n"
                                  "start = time.monotonic()\n"
                                  "run = subprocess.run([tool, top + '/link39', top + '/out.txt'])\n"
                                  "took = time.monotonic() - start\n"
                                  "for _ in range(depth):\n"
                                  "    os.chdir('..')\n"
                                  "    os.rmdir('d')\n"
                                  "print('status', run.returncode, 'within a moment' if took < 3 else took)\n"
                                  "EOF");
    EXPECT_EQ(r.out, "status 0 within a moment\n") << r.err;
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
    EXPECT_EQ(read_bytes(in), three_maps);
}

}  // namespace
