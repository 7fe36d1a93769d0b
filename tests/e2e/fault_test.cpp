// Fault tests on the optimised binary: memory exhaustion under an address
// space limit, inputs at the size and line-length limits, and in-place runs
// that a full disk or a kill cuts short. Every file the run leaves behind is
// compared.
#include "e2e/support/output_lines.hpp"
#include "e2e/support/run_process.hpp"
#include "e2e/support/tool_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string tool = fs::canonical(MAPSHUFFLE_EXE).string();

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find("\r\n"));
}

class fault_test : public ::testing::Test, protected tool_files {
protected:
    // A successful run wrote `want_lines` in some order and the config names
    // the map of the first line written.
    void expect_shuffled(const process_result& r, std::vector<std::string> want_lines)
    {
        ASSERT_EQ(r.err, "");
        ASSERT_EQ(r.status, 0);
        std::string written = read_bytes(out);
        std::sort(want_lines.begin(), want_lines.end());
        EXPECT_TRUE(sorted_lines(written) == want_lines) << "the output is not a permutation of the input";
        std::string first = first_line(written);
        EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + first.substr(0, first.find('\t')) + "\"\r\n");
    }
};

TEST_F(fault_test, memory_exhaustion_is_reported_and_touches_no_output)
{
    // 200000 entries need some 20 MiB beyond the program itself; limits from
    // below start-up to above the need cover every allocation on the way.
    std::string text, bytes;
    for (int i = 0; i < 200000; ++i)
        text += "map_" + std::to_string(i) + " \"a map list line of some length, " + std::to_string(i) + "\"\r\n";
    write_bytes(in, text);

    int failures = 0, successes = 0;
    for (int mib = 4; mib <= 64; mib += 2) {
        write_bytes(out, untouched);
        fs::remove(cfg);
        auto r = run_process("prlimit", {"--as=" + std::to_string(mib << 20), tool, in, out, cfg},
                             run_options{"", "/usr/bin:/bin"});
        if (r.status == 0) {
            ++successes;
            EXPECT_EQ(r.err, "") << mib << " MiB";
            EXPECT_EQ(sorted_lines(read_bytes(out)).size(), 200000u) << mib << " MiB";
            continue;
        }
        if (r.status == 127)  // the loader itself found no room: not the tool's run
            continue;
        ++failures;
        EXPECT_EQ(r.err, "Memory allocation error\r\n") << mib << " MiB";
        EXPECT_EQ(r.status, 255) << mib << " MiB";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_bytes(out), untouched) << mib << " MiB";
        EXPECT_FALSE(fs::exists(cfg)) << mib << " MiB";
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

TEST_F(fault_test, ten_million_entries)
{
    {
        std::string chunk;
        std::FILE* file = std::fopen(in.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 10'000'000; ++i) {
            chunk += "Map_" + std::to_string(i) + "\t\"d" + std::to_string(i % 977) + "\"\r\n";
            if (chunk.size() > (1 << 20) || i == 9'999'999) {
                ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), file), chunk.size());
                chunk.clear();
            }
        }
        ASSERT_EQ(std::fclose(file), 0);
    }
    auto r = run_process(tool, {in, out, cfg});
    std::vector<std::string> want;
    want.reserve(10'000'000);
    for (int i = 0; i < 10'000'000; ++i)
        want.push_back("map_" + std::to_string(i) + "\t\"d" + std::to_string(i % 977) + "\"\r\n");
    expect_shuffled(r, std::move(want));
}

TEST_F(fault_test, lines_at_the_line_read_limit)
{
    // A line of exactly 1023 bytes is one line read and its LF a second, empty
    // one; of a 1024-byte line the last byte goes to a line read of its own,
    // valid when it is a blank and invalid otherwise.
    struct row {
        const char* what;
        std::size_t length;  // bytes before the line end
        char last;           // the line's last byte
        const char* ending;
        bool valid;
    };
    const row rows[] = {
        {"1023 bytes, LF", 1023, 'x', "\n", true},
        {"1023 bytes, CR LF", 1023, 'x', "\r\n", true},
        {"1024 bytes ending in a blank", 1024, ' ', "\n", true},
        {"1024 bytes ending in a blank, CR LF", 1024, '\t', "\r\n", true},
        {"1024 bytes", 1024, 'x', "\n", false},
    };
    for (const auto& r : rows) {
        std::string text;
        std::vector<std::string> want;
        for (int i = 0; i < 5000; ++i) {
            std::string name = "m" + std::to_string(i);
            std::string line = name + " ";
            line += std::string(r.length - line.size() - 1, 'd') + r.last;
            text += line + r.ending;
            std::string description = line.substr(name.size() + 1, 1023 - name.size() - 1);
            want.push_back(name + "\t\"" + description + "\"\r\n");
        }
        write_bytes(in, text);
        write_bytes(out, untouched);
        fs::remove(cfg);
        auto result = run_process(tool, {in, out, cfg});
        if (r.valid) {
            SCOPED_TRACE(r.what);
            expect_shuffled(result, want);
        } else {
            EXPECT_EQ(result.err, "Invalid input file\r\n") << r.what;
            EXPECT_EQ(result.status, 255) << r.what;
            EXPECT_EQ(read_bytes(out), untouched) << r.what;
            EXPECT_FALSE(fs::exists(cfg)) << r.what;
        }
    }
}

// Lines "m<i> "<description>"" in CR LF, and the output lines they give.
struct in_place_list {
    std::string text;
    std::vector<std::string> lines;  // sorted

    explicit in_place_list(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::string description = "map number " + std::to_string(i) + " of an in-place run";
            text += "m" + std::to_string(i) + " \"" + description + "\"\r\n";
            lines.push_back("m" + std::to_string(i) + "\t\"" + description + "\"\r\n");
        }
        std::sort(lines.begin(), lines.end());
    }
};

// An in-place run on a disk that fills up at a file size limit (SIGXFSZ
// ignored, so that the write fails with EFBIG), from the first byte to the
// last: the list keeps every byte, and no new file is left behind. Without
// /proc the new file takes a hidden name from the start, which the failed
// run removes too.
TEST_F(fault_test, a_full_disk_in_place_leaves_the_list_as_it_was)
{
    in_place_list list(5000);
    const std::size_t written = list.text.size();  // a blank becomes a tab
    for (bool hide_proc : {false, true}) {
        for (std::size_t limit :
             {std::size_t{0}, std::size_t{1}, std::size_t{4096}, written / 2, written - 1, written}) {
            write_bytes(in, list.text);
            // The error stream goes through a pipe, which the limit does not cut.
            std::string script = "trap '' XFSZ; prlimit --fsize=" + std::to_string(limit) + " '" + tool + "' '" + in +
                                 "' '" + in + "' 2>&1 | cat >&2; exit ${PIPESTATUS[0]}";
            if (hide_proc)
                script = "mount -t tmpfs none /proc || exit 99; " + script;
            run_options host{"", "/usr/bin:/bin:/usr/sbin:/sbin"};
            process_result r =
                hide_proc ? run_process("unshare", {"--mount", "--propagation", "private", "bash", "-c", script}, host)
                          : run_process("bash", {"-c", script}, host);
            if (r.status == 99)
                GTEST_SKIP() << "no mount namespace to hide /proc in (needs root and unshare): " << r.err;
            std::string what = std::to_string(limit) + " bytes" + (hide_proc ? ", no /proc" : "");
            if (limit == written) {
                EXPECT_EQ(r.err, "") << what;
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_TRUE(sorted_lines(read_bytes(in)) == list.lines) << what;
            } else {
                EXPECT_EQ(r.err, "File write error: " + in + "\r\n") << what;
                EXPECT_EQ(r.status, 255) << what;
                EXPECT_TRUE(read_bytes(in) == list.text) << what << ": the list changed";
            }
            EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"in.txt"}) << what;
        }
    }
}

// A large in-place run killed at moments spread from its start to past its
// end: the list is the old one to the byte, or the whole new one. Only a
// kill between naming the new file and the rename could leave that file
// behind, under its hidden name.
TEST_F(fault_test, a_kill_at_any_moment_leaves_the_old_list_or_the_new)
{
    in_place_list list(1'000'000);
    write_bytes(in, list.text);
    auto start = std::chrono::steady_clock::now();
    process_result whole = run_process(tool, {in, in});
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_TRUE(sorted_lines(read_bytes(in)) == list.lines);
    int old_lists = 0, new_lists = 0;
    for (int moment = 0; moment < 24; ++moment) {
        write_bytes(in, list.text);
        run_options killed;
        killed.kill_after = std::chrono::microseconds{1} + span * moment / 20;
        process_result r = run_process(tool, {in, in}, killed);
        std::string now = read_bytes(in);
        if (now == list.text) {
            ++old_lists;
        } else {
            EXPECT_TRUE(sorted_lines(now) == list.lines)
                << "killed after " << killed.kill_after.count() << " us: " << now.size() << " bytes";
            ++new_lists;
        }
        for (const auto& name : entries_of(dir.path())) {
            if (name == "in.txt")
                continue;
            EXPECT_EQ(name.rfind(".in.txt.mapshuffle-", 0), 0u) << name;
            fs::remove(dir.path() / name);
        }
        EXPECT_TRUE(r.status == -1 || r.status == 0) << r.status << r.err;
    }
    std::printf("a run of %lld us killed 24 times: %d old lists, %d new ones\n", static_cast<long long>(span.count()),
                old_lists, new_lists);
}

}  // namespace
