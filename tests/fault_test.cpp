// Fault tests on the optimised binary: memory exhaustion under an address
// space limit, and inputs at the size and line-length limits. Every file the
// run leaves behind is compared.
#include "support/output_lines.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
