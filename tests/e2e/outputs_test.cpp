// End to end: the shuffled list and the config line that a run writes, the
// paths it takes as given, and an output that fails.
#include "e2e/support/tool_run.hpp"
#include "support/shuffle_model.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class outputs : public tool_run {};

TEST_F(outputs, runs_with_its_standard_input_closed)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: descriptor 0 free for the input";
#endif
    write_bytes(in, three_maps);
    run_options closed;
    closed.close_input = true;
    expect_success(run_process(tool, {in, out, cfg}, closed));
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
}

TEST_F(outputs, shuffles_every_entry_once_and_names_the_first)
{
    write_bytes(in, three_maps);
    auto r = run({in, out, cfg});
    expect_success(r);
    std::string written = read_bytes(out);
    EXPECT_EQ(sorted_lines(written), three_lines);
    std::string first = written.substr(0, written.find('\t'));
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + first + "\"\r\n");
    EXPECT_EQ(read_bytes(in), three_maps);
}

// The order is the one that the clock's second at the moment of the run
// gives: the run starts once in the first half of a second and once in the
// second, and each time the output is the order of a second that the run's
// time rounds to.
TEST_F(outputs, the_order_comes_from_the_clock_at_the_run)
{
    using namespace std::chrono;
    std::string text;
    for (int i = 1; i <= 16; ++i)
        text += "m" + std::to_string(i) + " d" + std::to_string(i) + "\n";
    write_bytes(in, text);
    auto rounded = [](system_clock::time_point t) {
        return duration_cast<seconds>(t.time_since_epoch() + milliseconds{500}).count();
    };
    for (int fraction_ms : {200, 700}) {
        auto now = system_clock::now();
        auto second = floor<seconds>(now);
        auto start = second + milliseconds{fraction_ms};
        std::this_thread::sleep_until(start > now ? start : start + seconds{1});
        auto before = system_clock::now();
        expect_success(run({in, out}));
        auto after = system_clock::now();
        std::string written = read_bytes(out);
        bool found = false;
        for (auto s = rounded(before); s <= rounded(after); ++s)
            found = found || written == numbered_lines(shifting_model(16, static_cast<std::uint32_t>(s)));
        EXPECT_TRUE(found) << "no second from " << rounded(before) << " to " << rounded(after) << " gives this order:\n"
                           << written;
    }
}

TEST_F(outputs, a_single_entry_gives_exact_files)
{
    write_bytes(in, "Maps\\Old_Harbour \"The Old Harbour\"");
    expect_success(run({in, out, cfg}));
    EXPECT_EQ(read_bytes(out), "maps/old_harbour\t\"The Old Harbour\"\r\n");
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"maps/old_harbour\"\r\n");
}

TEST_F(outputs, two_paths_write_no_config)
{
    write_bytes(in, three_maps);
    expect_success(run({in, out}));
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(outputs, shuffles_the_example)
{
    std::string example = read_bytes(MAPSHUFFLE_EXAMPLE);
    expect_success(run({MAPSHUFFLE_EXAMPLE, out, cfg}));
    std::string written = read_bytes(out);
    std::vector<std::string> lines = sorted_lines(written);
    EXPECT_GE(lines.size(), 5u);
    std::string first = written.substr(0, written.find('\t'));
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + first + "\"\r\n");
    EXPECT_EQ(read_bytes(MAPSHUFFLE_EXAMPLE), example);
}

TEST_F(outputs, a_config_path_equal_to_the_output_keeps_only_the_config_line)
{
    write_bytes(in, "a b\n");
    expect_success(run({in, out, out}));
    EXPECT_EQ(read_bytes(out), "set sv_first_map \"a\"\r\n");
}

TEST_F(outputs, paths_are_taken_as_given)
{
    std::string spaced_in = dir.file("my maps.txt");
    std::string dashed_out = dir.file("-o");
    write_bytes(spaced_in, "a b\n");
    expect_success(run_process(tool, {"my maps.txt", "-o", "--config"}, {dir.path().string(), ""}));
    EXPECT_EQ(read_bytes(dashed_out), "a\t\"b\"\r\n");
    EXPECT_EQ(read_bytes(dir.file("--config")), "set sv_first_map \"a\"\r\n");
    expect_failure(run_process(tool, {"-", "x", "y"}, {dir.path().string(), ""}), "File open error: -\r\n");
}

#ifndef _WIN32
// /proc's links name open files, and lead to them as the kernel's do: the
// input from the standard input, a file or a pipe, and the output to the
// standard output, through /dev/stdin and /dev/stdout.
TEST_F(outputs, paths_through_procs_links_to_open_files)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    write_bytes(in, three_maps);
    for (const std::string& feed : {"< '" + in + "' ", "cat '" + in + "' | "}) {
        fs::remove(out);
        bool piped = feed[0] == 'c';
        process_result r = run_script((piped ? feed : "") + "\"$tool\" /dev/stdin /dev/stdout " + (piped ? "" : feed) +
                                      "> '" + out + "'; echo \"status $?\" >&2");
        EXPECT_EQ(r.err, "status 0\n") << feed;
        EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines) << feed;
    }
    // A file that the shell opened without cutting it, longer than the
    // list: the run cuts it, and it holds the list alone.
    write_bytes(out, std::string(4000, 'z'));
    process_result r = run_script("\"$tool\" '" + in + "' /dev/stdout 1<>'" + out + "'; echo \"status $?\" >&2");
    EXPECT_EQ(r.err, "status 0\n");
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
}
#endif

// A failed output is reported with its path. Nothing is written after a
// failed output map list, so the config is left as it was; a config that
// fails comes after the complete output.
TEST_F(outputs, a_failed_output_is_reported_and_what_came_before_it_is_whole)
{
    struct row {
        const char* what;
        std::string output, config, message;
    };
    const std::string no_folder = dir.file("no/such/folder");
    const row rows[] = {
        {"an output in no folder", no_folder + "/out.txt", cfg, "File create error: " + no_folder + "/out.txt\r\n"},
        {"an output that is a folder", dir.path().string(), cfg, "File create error: " + dir.path().string() + "\r\n"},
        {"a config in no folder", out, no_folder + "/first.cfg", "File create error: " + no_folder + "/first.cfg\r\n"},
        {"an empty config path", out, "", "File create error: \r\n"},
#ifndef _WIN32
        {"an output on a full device", "/dev/full", cfg, "File write error: /dev/full\r\n"},
        {"a config on a full device", out, "/dev/full", "File write error: /dev/full\r\n"},
#endif
    };
    write_bytes(in, three_maps);
    for (const auto& r : rows) {
        fs::remove(out);
        make_untouched({cfg});
        expect_failure(run({in, r.output, r.config}), r.message);
        if (r.output != out)
            expect_untouched({cfg});
        else
            EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines) << r.what;
    }
}

// A first name that the config line cannot carry as it is, a double quote
// or a control byte but the tab, fails as a config file that cannot be
// created: the output list complete, and the config file as it was, neither
// made nor replaced, the input too where the config path names it. Every
// entry has the row's name, so that it is the one written first.
TEST_F(outputs, a_first_name_that_the_config_line_cannot_carry_leaves_the_config_as_it_was)
{
    struct row {
        const char* what;
        std::string line;  // of the input, twice
        std::string name;  // as written
        std::string description = "a map";
        bool carried = false;
    };
    const row rows[] = {
        {"a double quote", "dm_x\";quit;\"  \"a map\"", "dm_x\";quit;\""},
        {"a CR, written CR CR", "dm\r\rx \"a map\"", "dm\rx"},
        {"an escape", "Dm\x1b[2J \"a map\"", "dm\x1b[2j"},
        {"0x01 in a quoted name", "\"dm\x01 x\" \"a map\"", "dm\x01 x"},
        {"0x7F", "dm\x7f \"a map\"", "dm\x7f"},
        {"a tab in a quoted name", "\"dm\tx\" \"a map\"", "dm\tx", "a map", true},
        {"bytes 0x80 to 0xFF", "dm_\xe9t\xe9\xff \"a map\"", "dm_\xe9t\xe9\xff", "a map", true},
        {"a quote in a bare description", "dm_x say\"hi\"", "dm_x", "say\"hi\"", true},
    };
    const std::string new_cfg = dir.file("new.cfg");
    for (const auto& r : rows) {
        const std::string input = r.line + "\r\n" + r.line + "\r\n";
        const std::string line = r.name + "\t\"" + r.description + "\"\r\n";
        for (const std::string& config : {cfg, new_cfg, in}) {
            write_bytes(in, input);
            make_untouched({cfg});
            fs::remove(new_cfg);
            fs::remove(out);
            process_result result = run({in, out, config});
            EXPECT_EQ(read_bytes(out), line + line) << r.what;
            if (r.carried) {
                expect_success(result);
                EXPECT_EQ(read_bytes(config), "set sv_first_map \"" + r.name + "\"\r\n") << r.what;
                continue;
            }
            expect_failure(result, "File create error: " + config + "\r\n");
            if (config == in)
                EXPECT_EQ(read_bytes(in), input) << r.what;
            else if (config == cfg)
                expect_untouched({cfg});
            else
                EXPECT_FALSE(fs::exists(new_cfg)) << r.what;
        }
        // Without a config path, nothing is refused.
        write_bytes(in, input);
        fs::remove(out);
        expect_success(run({in, out}));
        EXPECT_EQ(read_bytes(out), line + line) << r.what;
    }
}

TEST_F(outputs, a_read_only_output_is_not_created)
{
    write_bytes(in, three_maps);
    make_untouched({out});
    fs::permissions(out, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (std::FILE* probe = std::fopen(out.c_str(), "r+b")) {
        std::fclose(probe);
        fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "this user writes read-only files";
    }
    expect_failure(run({in, out, cfg}), "File create error: " + out + "\r\n");
    fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
    expect_untouched({out});
    EXPECT_FALSE(fs::exists(cfg));
}

TEST_F(outputs, an_output_held_open_for_writing_elsewhere_is_not_created)
{
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: share modes";
#endif
    write_bytes(in, three_maps);
    std::FILE* other = std::fopen(out.c_str(), "ab");
    ASSERT_NE(other, nullptr);
    expect_failure(run({in, out, cfg}), "File create error: " + out + "\r\n");
    std::fclose(other);
    EXPECT_EQ(read_bytes(out), "");
    EXPECT_FALSE(fs::exists(cfg));
}

}  // namespace
