#include "map_list_writer.hpp"

#include "support/counted_pages.hpp"
#include "support/memory_source.hpp"
#include "support/other_input.hpp"
#include "support/shuffle_model.hpp"
#include "support/temp_dir.hpp"
#include "support/test_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

// A list built by the test, as the reader builds one.
struct test_list {
    // Built without naming a page source, so the requests and outstanding pages that the tests
    // count are the writer's alone, even while this list is alive.
    map_list list;

    // Entries are added in vector order, so the last name becomes the newest entry. There must be
    // at least as many descriptions as names, since both are indexed by the names' count.
    test_list(const std::vector<std::string>& names, const std::vector<std::string>& descriptions)
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            add_test_entry(list, names[i], descriptions[i]);
    }
    explicit test_list(int count, std::size_t padding = 0) { add_numbered_entries(list, count, padding); }
};

test_list numbered(int count)
{
    // The returned temporary is constructed directly in the caller's variable, so the list inside
    // is neither copied nor moved.
    return test_list(count);
}

std::uint32_t test_seed;
std::optional<std::uint32_t> seed_from_test()
{
    return test_seed;
}

class writer_test : public ::testing::Test {
protected:
    temp_dir dir;
    std::string out = dir.file("out.txt");
    std::string cfg = dir.file("first.cfg");

    void write(const test_list& list, std::uint32_t seed, const char* config)
    {
        test_seed = seed;
        EXPECT_EQ(write_map_files(list.list, other_input(), out.c_str(), config, seed_from_test, counted_pages::source)
                      .status,
                  write_status::complete);
    }
};

TEST_F(writer_test, worked_examples)
{
    struct row {
        std::uint32_t seed;
        std::vector<int> order;
    };
    // Picks count from the newest entry among those left. For seed 12345, the picks 3, 1, 0, 1, 0
    // from 5, 4, 3, 2, 1 take 2, then 4 from 5, 4, 3, 1, then 5 from 5, 3, 1, then 1 from 3, 1,
    // and last 3.
    const row rows[] = {
        {1, {2, 4, 3, 1, 5}},
        {12345, {2, 4, 5, 1, 3}},
    };
    for (const auto& r : rows) {
        write(numbered(5), r.seed, cfg.c_str());
        EXPECT_EQ(read_bytes(out), numbered_lines(r.order)) << "seed " << r.seed;
        EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"m" + std::to_string(r.order[0]) + "\"\r\n") << "seed " << r.seed;
    }
}

// Each pick is a draw modulo the number of entries left: 21468 mod 5 is 3, 9988 mod 4 is 0, 22117
// mod 3 is 1. From 5, 4, 3, 2, 1 that takes 2, then 5, then 3. Seed 12345 uses the same draws
// starting one later: 9988 mod 5 is 3, 22117 mod 4 is 1, 3498 mod 3 is 0, 16927 mod 2 is 1.
TEST_F(writer_test, seed_0_continues_as_seed_12345_after_one_draw)
{
    write(numbered(5), 0, nullptr);
    // Draws 21468, 9988, 22117, 3498, 16927 pick 3, 0, 1, 0, 0.
    EXPECT_EQ(read_bytes(out), numbered_lines({2, 5, 3, 4, 1}));
    // The same file is compared with the model, which ties the model to the order worked by hand
    // before the larger tests rely on it.
    EXPECT_EQ(read_bytes(out), numbered_lines(shifting_model(5, 0)));
}

TEST_F(writer_test, a_long_list_in_the_tables_order)
{
    write(numbered(50000), 987654321, cfg.c_str());
    auto order = shifting_model(50000, 987654321);
    EXPECT_EQ(read_bytes(out), numbered_lines(order));
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"m" + std::to_string(order[0]) + "\"\r\n");
}

TEST_F(writer_test, lists_over_many_chunks_give_the_tables_order)
{
    // One chunk, a few, and many in each range of 65536 lines the locator
    // keeps.
    struct row {
        int count;
        std::size_t padding;
    };
    const row rows[] = {{1, 0}, {5000, 0}, {3000, 1000}, {70000, 40}};
    for (const auto& r : rows) {
        test_list list(r.count, r.padding);
        test_seed = 4242;
        EXPECT_EQ(
            write_map_files(list.list, other_input(), out.c_str(), cfg.c_str(), seed_from_test, counted_pages::source)
                .status,
            write_status::complete);
        auto order = shifting_model(r.count, 4242);
        EXPECT_EQ(read_bytes(out), numbered_lines(order, r.padding)) << r.count << " entries";
        EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"m" + std::to_string(order[0]) + "\"\r\n");
    }
}

TEST_F(writer_test, a_list_from_the_reader_spans_its_arena_chunks)
{
    // 20000 entries take several chunks of the reader's arena.
    std::string text;
    for (int i = 1; i <= 20000; ++i)
        text += "m" + std::to_string(i) + " d" + std::to_string(i) + "\r\n";
    memory_source source{text};
    map_list list;
    ASSERT_EQ(read_map_entries(source.source(), list), read_status::complete);
    test_seed = 777;
    EXPECT_EQ(write_map_files(list, other_input(), out.c_str(), nullptr, seed_from_test).status,
              write_status::complete);
    EXPECT_EQ(read_bytes(out), numbered_lines(shifting_model(20000, 777)));
}

TEST_F(writer_test, fields_go_out_unchanged)
{
    struct row {
        const char* what;
        std::string name, description, line, config;
    };
    const row rows[] = {
        {"plain", "maps/harbour", "A quiet harbour", "maps/harbour\t\"A quiet harbour\"\r\n", "maps/harbour"},
        {"empty description", "a", "", "a\t\"\"\r\n", "a"},
        {"empty name", "", "d", "\t\"d\"\r\n", ""},
        {"blank in the name", "old harbour", "d", "old harbour\t\"d\"\r\n", "old harbour"},
        {"quote in the description", "a", "say \"hi\"", "a\t\"say \"hi\"\"\r\n", "a"},
        // In a name they keep the config line from being written; the output
        // list still holds them, as the test of refused first names shows.
        {"CR and 0x1A are not translated", "a", "b\r\x1a", "a\t\"b\r\x1a\"\r\n", "a"},
        {"high bytes", "\xE9t\xE9", "\xFF\x80", "\xE9t\xE9\t\"\xFF\x80\"\r\n", "\xE9t\xE9"},
        {"longer than the write buffer", "big", std::string(700000, 'x'),
         "big\t\"" + std::string(700000, 'x') + "\"\r\n", "big"},
    };
    for (const auto& r : rows) {
        write(test_list({r.name}, {r.description}), 42, cfg.c_str());
        EXPECT_EQ(read_bytes(out), r.line) << r.what;
        EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + r.config + "\"\r\n") << r.what;
    }
}

// The config line carries the first name as it is, so a name that would end
// its quoted value or the line is refused as a config file that cannot be
// created: after the complete output, before the config file is opened, so
// that an old one keeps its bytes and none is made.
TEST_F(writer_test, a_first_name_that_the_config_line_cannot_carry_is_refused)
{
    struct row {
        const char* what;
        std::string name;
        bool carried;
        std::string description = "d";
    };
    std::string high, printable;
    for (int byte = 0x80; byte <= 0xff; ++byte)
        high += static_cast<char>(byte);
    for (char c = 0x20; c < 0x7f; ++c)
        if (c != '"')
            printable += c;
    const row rows[] = {
        {"a double quote", "dm_x\";quit;\"", false},
        {"a double quote first", "\"dm", false},
        {"a double quote last", "dm\"", false},
        {"a NUL", std::string("dm\0x", 4), false},
        {"0x01", "dm\x01x", false},
        {"0x08", "dm\bx", false},
        {"an LF", "dm\nx", false},
        {"a CR", "dm\rx", false},
        {"0x1A", "dm\x1ax", false},
        {"an escape first", "\x1b[2J", false},
        {"0x1F last", "dm\x1f", false},
        {"0x7F", "dm\x7fx", false},
        {"a control byte after a tab", "dm\tx\ry", false},
        {"a tab", "dm\tx", true},
        {"tabs first and last", "\tdm\t", true},
        {"0x20 to 0x7E but the quote", printable, true},
        {"0x80 to 0xFF", high, true},
        {"a quote in the description", "dm", true, "say \"hi\""},
        {"control bytes in the description", "dm", true, "a\rb\x01c\x7f"},
    };
    for (const auto& r : rows)
        for (bool existing : {true, false}) {
            std::filesystem::remove(cfg);
            if (existing)
                write_bytes(cfg, "existing\r\n");
            test_list list({r.name}, {r.description});
            test_seed = 7;
            write_result result = write_map_files(list.list, other_input(), out.c_str(), cfg.c_str(), seed_from_test,
                                                  counted_pages::source);
            EXPECT_EQ(result.status, r.carried ? write_status::complete : write_status::create_failed) << r.what;
            EXPECT_EQ(result.path, r.carried ? nullptr : cfg.c_str()) << r.what;
            EXPECT_EQ(read_bytes(out), r.name + "\t\"" + r.description + "\"\r\n") << r.what;
            if (r.carried)
                EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + r.name + "\"\r\n") << r.what;
            else if (existing)
                EXPECT_EQ(read_bytes(cfg), "existing\r\n") << r.what;
            else
                EXPECT_FALSE(std::filesystem::exists(cfg)) << r.what;
        }
}

// Only the name written first goes into the config line: another entry's
// name may hold what the line cannot carry.
TEST_F(writer_test, only_the_first_name_must_fit_the_config_line)
{
    const std::vector<std::string> names = {"dm\"x", "dm_y"};
    test_list list(names, {"d", "d"});
    bool seen[2] = {};
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        std::filesystem::remove(cfg);
        test_seed = seed;
        int first = shifting_model(2, seed)[0] - 1;
        seen[first] = true;
        write_result result = write_map_files(list.list, other_input(), out.c_str(), cfg.c_str(), seed_from_test);
        EXPECT_EQ(result.status, first ? write_status::complete : write_status::create_failed) << "seed " << seed;
        EXPECT_EQ(std::filesystem::exists(cfg), first == 1) << "seed " << seed;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

// Equal entries are not merged: three go in and three lines come out. Being alike, they give the
// same bytes in any order.
TEST_F(writer_test, equal_entries_are_written_each_once)
{
    write(test_list({"a", "a", "a"}, {"b", "b", "b"}), 5, nullptr);
    EXPECT_EQ(read_bytes(out), "a\t\"b\"\r\na\t\"b\"\r\na\t\"b\"\r\n");
}

TEST_F(writer_test, no_config_path_touches_no_config_file)
{
    write(numbered(3), 1, nullptr);
    EXPECT_EQ(read_bytes(out), numbered_lines(shifting_model(3, 1)));
    EXPECT_FALSE(std::filesystem::exists(cfg));
}

// The output is written before the config, so with one path for both the config's line is what
// remains. It names m2, the first pick for seed 1 among five entries.
TEST_F(writer_test, config_path_equal_to_output_path_keeps_the_config_line)
{
    write(numbered(5), 1, out.c_str());
    EXPECT_EQ(read_bytes(out), "set sv_first_map \"m2\"\r\n");
}

TEST_F(writer_test, an_existing_output_is_truncated)
{
    // The old contents are far longer than the new, so a file overwritten without truncation would
    // show a tail of z bytes.
    write_bytes(out, std::string(10000, 'z'));
    write_bytes(cfg, std::string(10000, 'z'));
    write(numbered(1), 1, cfg.c_str());
    EXPECT_EQ(read_bytes(out), numbered_lines({1}));
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"m1\"\r\n");
}

// The block of the locator's tables and the picker's, and the output
// buffer: either request finding no memory ends the run before any file is
// touched, and nothing is left allocated.
TEST_F(writer_test, every_allocation_that_fails_is_out_of_memory_and_touches_no_file)
{
    test_list list(3000, 1000);  // in several chunks
    for (int fail_at = 1; fail_at <= 3; ++fail_at) {
        write_bytes(out, "existing\r\n");
        std::filesystem::remove(cfg);
        counted_pages::reset(fail_at);
        test_seed = 99;
        write_result result =
            write_map_files(list.list, other_input(), out.c_str(), cfg.c_str(), seed_from_test, counted_pages::source);
        EXPECT_EQ(counted_pages::outstanding(), 0u);
        if (fail_at == 3) {
            EXPECT_EQ(result.status, write_status::complete);
            EXPECT_EQ(read_bytes(out), numbered_lines(shifting_model(3000, 99), 1000));
            EXPECT_EQ(counted_pages::requests(), 2);
            counted_pages::reset();  // no later request of this process fails
            continue;
        }
        EXPECT_EQ(result.status, write_status::out_of_memory) << "request " << fail_at;
        EXPECT_EQ(result.path, nullptr);
        EXPECT_EQ(read_bytes(out), "existing\r\n") << "request " << fail_at;
        EXPECT_FALSE(std::filesystem::exists(cfg)) << "request " << fail_at;
    }
}

TEST_F(writer_test, failures_name_the_file)
{
    test_list list = numbered(3);
    test_seed = 1;
    std::string nowhere = dir.file("no/such/folder/file");
    write_result r = write_map_files(list.list, other_input(), nowhere.c_str(), cfg.c_str(), seed_from_test);
    EXPECT_EQ(r.status, write_status::create_failed);
    EXPECT_EQ(r.path, nowhere.c_str());
    EXPECT_FALSE(std::filesystem::exists(cfg));
    r = write_map_files(list.list, other_input(), out.c_str(), nowhere.c_str(), seed_from_test);
    EXPECT_EQ(r.status, write_status::create_failed);
    EXPECT_EQ(r.path, nowhere.c_str());
    EXPECT_EQ(read_bytes(out), numbered_lines(shifting_model(3, 1)));
    // An empty list asks for no memory and touches no file.
    write_bytes(out, "existing\r\n");
    counted_pages::reset();
    map_list empty;
    r = write_map_files(empty, other_input(), out.c_str(), cfg.c_str(), seed_from_test, counted_pages::source);
    EXPECT_EQ(r.status, write_status::empty_list);
    EXPECT_EQ(r.path, nullptr);
    EXPECT_EQ(counted_pages::requests(), 0);
    EXPECT_EQ(read_bytes(out), "existing\r\n");
    EXPECT_FALSE(std::filesystem::exists(cfg));
    // A clock that cannot be read ends the run before any file is touched.
    counted_pages::reset();
    r = write_map_files(
        list.list, other_input(), out.c_str(), cfg.c_str(),
        []() -> std::optional<std::uint32_t> { return std::nullopt; }, counted_pages::source);
    EXPECT_EQ(r.status, write_status::clock_failed);
    EXPECT_EQ(r.path, nullptr);
    EXPECT_EQ(counted_pages::outstanding(), 0u);
    EXPECT_EQ(read_bytes(out), "existing\r\n");
    EXPECT_FALSE(std::filesystem::exists(cfg));

    EXPECT_EQ(failure_message(write_status::complete), nullptr);
    EXPECT_STREQ(failure_message(write_status::empty_list), "Memory allocation error\n");
    EXPECT_STREQ(failure_message(write_status::out_of_memory), "Memory allocation error\n");
    EXPECT_STREQ(failure_message(write_status::clock_failed), "Clock read error\n");
    EXPECT_STREQ(failure_message(write_status::create_failed), "File create error: %s\n");
    EXPECT_STREQ(failure_message(write_status::write_failed), "File write error: %s\n");
}

// The writer's writes: 256 KiB each but the last.
constexpr std::size_t write_size = std::size_t{256} << 10;

// Entries "m00001" to "m<count>" whose lines are 64 bytes, but for the one
// that `order` writes first, whose line is `first_line` bytes; and the output
// they give in that order.
struct sized_lines {
    test_list list{std::vector<std::string>{}, std::vector<std::string>{}};
    std::string output;

    sized_lines(int count, const std::vector<int>& order, std::size_t first_line)
    {
        std::vector<std::string> lines(static_cast<std::size_t>(count) + 1);
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "m%05d", i);
            // A line is the name, a tab, the quoted description and CR LF.
            std::size_t line = i == order[0] ? first_line : 64;
            std::string description = "d" + std::string(name + 1) + std::string(line - 17, 'd');
            add_test_entry(list.list, name, description);
            lines[static_cast<std::size_t>(i)] = std::string(name) + "\t\"" + description + "\"\r\n";
        }
        for (int i : order)
            output += lines[static_cast<std::size_t>(i)];
    }
};

// A line that crosses the end of a write goes on in the next one: lines that
// end a byte before, at and a byte after the first write's end, one longer
// than a whole write, and the last write's part, all go out whole, in the
// order.
TEST_F(writer_test, lines_across_the_ends_of_the_writes_go_out_whole)
{
    const int count = 9000;  // two whole writes of 64-byte lines and a part
    test_seed = 31337;
    const std::vector<int> order = shifting_model(count, test_seed);
    for (std::size_t first_line : {std::size_t{63}, std::size_t{64}, std::size_t{65}, write_size + 1000}) {
        sized_lines list(count, order, first_line);
        EXPECT_EQ(write_map_files(list.list.list, other_input(), out.c_str(), cfg.c_str(), seed_from_test,
                                  counted_pages::source)
                      .status,
                  write_status::complete)
            << first_line;
        EXPECT_TRUE(read_bytes(out) == list.output) << "a first line of " << first_line << " bytes";
        EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + list.output.substr(0, 6) + "\"\r\n") << first_line;
    }
}

#ifndef _WIN32
// What `write` gives with the files the process writes limited to `limit`
// bytes, SIGXFSZ ignored so that a write past the limit fails instead of
// ending the process; the limit and the signal's handling are as they were
// afterwards.
template <class write_files> write_result under_file_size_limit(rlim_t limit, write_files write)
{
    struct sigaction ignore {
    }, saved_handling{};
    ignore.sa_handler = SIG_IGN;
    rlimit saved{};
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &saved_handling), 0);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small{limit, saved.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    write_result result = write();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(::sigaction(SIGXFSZ, &saved_handling, nullptr), 0);
    return result;
}

// A write that fails at, a byte before or a byte after the end of a write
// (a file size limit, SIGXFSZ ignored), or in the last write, fails the
// output, which is then not put in place, and the config is not touched.
TEST_F(writer_test, a_write_that_fails_at_the_end_of_a_write_leaves_no_output)
{
    const int count = 9000;
    test_seed = 31337;
    const std::vector<int> order = shifting_model(count, test_seed);
    sized_lines list(count, order, 64);
    for (rlim_t limit : {write_size - 1, write_size, write_size + 1, 2 * write_size + 100}) {
        write_bytes(cfg, "old config\r\n");
        write_result r = under_file_size_limit(limit, [&] {
            return write_map_files(list.list.list, other_input(), out.c_str(), cfg.c_str(), seed_from_test);
        });
        EXPECT_EQ(r.status, write_status::write_failed) << limit;
        EXPECT_EQ(r.path, out.c_str()) << limit;
        EXPECT_FALSE(std::filesystem::exists(out)) << limit;
        EXPECT_EQ(read_bytes(cfg), "old config\r\n") << limit;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << limit;
    }
}
#endif

#ifndef _WIN32
// The input as the tool holds it once it has let go of it: an output or a config file on
// its path takes a new file, which a failed write never puts in its place.
class writer_in_place_test : public writer_test {
protected:
    std::string in = dir.file("in.txt");
    const std::string old_bytes = "m1 d1\r\nm2 d2\r\nm3 d3\r\n";
    platform::input input;

    void SetUp() override
    {
        write_bytes(in, old_bytes);
        input = platform::open_input_file(in.c_str());
        ASSERT_TRUE(input);
        platform::let_go(*input);  // as the tool does before it writes
    }

    ino_t inode() const
    {
        struct stat info {};
        EXPECT_EQ(::stat(in.c_str(), &info), 0);
        return info.st_ino;
    }
};

TEST_F(writer_in_place_test, an_output_or_config_on_the_input_replaces_it)
{
    test_list list = numbered(3);
    test_seed = 1;
    ino_t before = inode();
    ASSERT_EQ(write_map_files(list.list, *input, in.c_str(), nullptr, seed_from_test).status, write_status::complete);
    EXPECT_EQ(read_bytes(in), numbered_lines(shifting_model(3, 1)));
    EXPECT_NE(inode(), before);
    before = inode();
    ASSERT_EQ(write_map_files(list.list, *input, out.c_str(), in.c_str(), seed_from_test).status,
              write_status::complete);
    EXPECT_EQ(read_bytes(in), "set sv_first_map \"m2\"\r\n");
    EXPECT_NE(inode(), before);
}

// A file size limit (SIGXFSZ ignored) fails the write of a regular file;
// /dev/null takes the output whole, so the config's write is the one to fail.
TEST_F(writer_in_place_test, a_failed_write_leaves_the_input_whole)
{
    test_list list = numbered(3);
    for (const auto& [output, config] : {std::pair{in.c_str(), cfg.c_str()}, std::pair{"/dev/null", in.c_str()}}) {
        test_seed = 1;
        write_result r = under_file_size_limit(
            4, [&] { return write_map_files(list.list, *input, output, config, seed_from_test); });
        EXPECT_EQ(r.status, write_status::write_failed) << output;
        EXPECT_EQ(r.path, in.c_str());
        EXPECT_EQ(read_bytes(in), old_bytes) << output;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << output;
    }
}
#endif

}  // namespace
