// How reading ends short: a failed read, a source read past its end, memory
// or a count that runs out, an input past its size bound; and the message of
// each failure.
#include "map_list_reader.hpp"
#include "map_list_reader_helpers.hpp"

#include "support/counted_pages.hpp"
#include "support/memory_source.hpp"
#include "support/test_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

TEST(read_map_entries, a_failed_read_ends_reading_with_the_lines_before_it)
{
    struct row {
        const char* what;
        std::string input;
        std::size_t fail_at;  // bytes served before every read fails
        std::string want;
    };
    std::string many;
    for (int i = 0; i < 40000; ++i)
        many += "m" + std::to_string(i) + " d\r\n";
    std::string last_whole;  // the entries of the lines wholly before byte 300001
    std::size_t whole = many.rfind("\r\n", 300000) + 2;
    for (std::size_t at = 0; at < whole;) {
        std::size_t end = many.find(' ', at);
        last_whole = many.substr(at, end - at) + "|d;" + last_whole;
        at = many.find('\n', at) + 1;
    }
    const row rows[] = {
        {"at the first byte", "a 1\n", 0, "read_failed "},
        {"at the end", "a 1\nb 2\n", 8, "read_failed b|2;a|1;"},
        {"at the end of a last line without LF", "a 1\nb 2", 7, "read_failed a|1;"},
        {"inside a line", "a 1\nb 2\nc 3\n", 6, "read_failed a|1;"},
        {"right after a CR", "a 1\r\nb 2\r\n", 4, "read_failed "},
        {"right after a CR inside a line", "a 1\nb\r 2\n", 6, "read_failed a|1;"},
        {"after refills of the buffer", many, 300001, "read_failed " + last_whole},
        // Lines completed before the failure are judged first.
        {"after an invalid line", "a\nb 2\n", 5, "invalid_line "},
        // A 0x1A ends the input before the failing read is reached.
        {"after a 0x1A", "a 1\n\x1a", 5, "complete a|1;"},
    };
    for (const auto& r : rows) {
        for (std::size_t piece : {memory_source::never, std::size_t{1}, std::size_t{3}}) {
            std::string got = read(r.input, piece, r.fail_at);
            EXPECT_TRUE(got == r.want) << r.what << ", pieces of " << piece << ": " << got.substr(0, 60) << "... "
                                       << got.size() << " bytes, not " << r.want.substr(0, 60) << "... "
                                       << r.want.size();
        }
    }
}

// A source may have more bytes after it has said end or failed, as a
// terminal does after Ctrl+D: reading has ended all the same.
TEST(read_map_entries, reads_nothing_after_the_end_or_a_failure)
{
    struct stuttering_source {
        std::ptrdiff_t second;  // what the second read returns: 0 or -1
        int reads = 0;
        static std::ptrdiff_t read(void* context, char* buffer, std::size_t size)
        {
            auto& self = *static_cast<stuttering_source*>(context);
            if (++self.reads == 2)
                return self.second;
            const char* line = self.reads == 1 ? "a b\n" : "c d\n";
            std::size_t n = std::min<std::size_t>(size, 4);
            std::memcpy(buffer, line, n);
            return static_cast<std::ptrdiff_t>(n);
        }
    };
    for (std::ptrdiff_t second : {0, -1}) {
        stuttering_source source{second};
        map_list list;
        read_status status = read_map_entries(byte_source{&source, stuttering_source::read}, list);
        EXPECT_EQ(std::string(show(status)) + " " + show(list), second ? "read_failed a|b;" : "complete a|b;");
        EXPECT_EQ(source.reads, 2);
    }
}

// The reader's buffer and every chunk of the list's arena: each request
// that finds no memory ends reading with the entries built before it, and
// everything is given back with the list.
TEST(read_map_entries, every_allocation_that_fails_is_out_of_memory)
{
    // Short names with long descriptions and the other way round, on lines
    // of the usual shape and on lines that the grammar cuts.
    for (bool usual : {false, true})
        for (std::size_t name_length : {1u, 60u}) {
            std::string input, full;
            for (int i = 0; i < 8000; ++i) {
                std::string name = std::string(name_length, 'n') + std::to_string(i);
                std::string description = std::string(61 - name_length, 'd') + std::to_string(i);
                input += name + " " + (usual ? "\"" + description + "\"" : description) + "\n";
                full = name + "|" + description + ";" + full;
            }
            int requests = 0;
            {
                counted_pages::reset();
                memory_source source{input};
                map_list list(counted_pages::source);
                ASSERT_EQ(read_map_entries(source.source(), list), read_status::complete);
                EXPECT_TRUE(show(list) == full);
                requests = counted_pages::requests();
            }
            EXPECT_EQ(counted_pages::outstanding(), 0u);
            ASSERT_GT(requests, 4);  // the buffer, and several chunks of the arena
            for (int fail_at = 1; fail_at <= requests; ++fail_at) {
                counted_pages::reset(fail_at);
                {
                    memory_source source{input};
                    map_list list(counted_pages::source);
                    EXPECT_EQ(read_map_entries(source.source(), list), read_status::out_of_memory)
                        << "request " << fail_at;
                    std::string built = show(list);
                    EXPECT_TRUE(built == full.substr(full.size() - built.size()))
                        << "request " << fail_at << ": not the entries of the first lines";
                    EXPECT_EQ(counted_pages::requests(), fail_at);
                }
                EXPECT_EQ(counted_pages::outstanding(), 0u) << "request " << fail_at;
            }
        }
}

// The bound counts the bytes the source gives, however it hands them out and
// whatever they are: a source of just that many is read whole, one byte more
// is out of memory.
TEST(read_map_entries, an_input_one_byte_past_its_size_bound_is_out_of_memory)
{
    constexpr std::uint64_t bound = 300001;  // past the buffer's first refills
    std::string lines, entries;
    for (int i = 0; lines.size() + 20 < bound; ++i) {
        lines += "m" + std::to_string(i) + (i % 2 ? " \"a map\"\r\n" : " d\n");
        entries = "m" + std::to_string(i) + (i % 2 ? "|a map;" : "|d;") + entries;
    }
    lines.resize(bound, '\n');  // blank lines up to the bound
    const struct {
        const char* what;
        std::string input;
        std::string entries;
    } rows[] = {
        {"entries, then blank lines", lines, entries},
        {"NULs", std::string(bound, '\0'), ""},
    };
    for (const auto& row : rows)
        for (std::size_t piece : {memory_source::never, std::size_t{1}, std::size_t{4093}})
            for (std::size_t past : {0, 1}) {
                std::string input = row.input + std::string(past, row.input.back());
                memory_source source{input, piece};
                map_list list;
                read_status status = read_map_entries(source.source(), list, bound);
                if (past)
                    EXPECT_STREQ(show(status), "out_of_memory") << row.what << ", pieces of " << piece;
                else
                    EXPECT_TRUE(std::string(show(status)) + " " + show(list) == "complete " + row.entries)
                        << row.what << ", pieces of " << piece << ": " << show(status) << ", " << list.count
                        << " entries";
            }
}

// A source that never ends, as a pipe fed forever or a sparse file of NULs
// of the largest size does, is read only up to its bound.
TEST(read_map_entries, an_endless_source_stops_at_its_size_bound)
{
    struct endless_source {
        std::string_view pattern;
        std::uint64_t given = 0;
        static std::ptrdiff_t read(void* context, char* buffer, std::size_t size)
        {
            auto& self = *static_cast<endless_source*>(context);
            for (std::size_t i = 0; i < size; ++i)
                buffer[i] = self.pattern[static_cast<std::size_t>((self.given + i) % self.pattern.size())];
            self.given += size;
            return static_cast<std::ptrdiff_t>(size);
        }
    };
    constexpr std::uint64_t bound = std::uint64_t{1} << 20;
    for (std::string_view pattern :
         {std::string_view("\0", 1), std::string_view("dm_x \"a map\"\r\n"), std::string_view("dm_x d\n")}) {
        endless_source source{pattern};
        map_list list;
        EXPECT_EQ(read_map_entries(byte_source{&source, endless_source::read}, list, bound), read_status::out_of_memory)
            << pattern;
        EXPECT_GT(source.given, bound) << pattern;
        EXPECT_LE(source.given, 2 * bound) << pattern;
    }
}

TEST(read_map_entries, failures_have_their_messages)
{
    EXPECT_EQ(failure_message(read_status::complete), nullptr);
    EXPECT_STREQ(failure_message(read_status::invalid_line), "Invalid input file\n");
    EXPECT_STREQ(failure_message(read_status::out_of_memory), "Memory allocation error\n");
    EXPECT_STREQ(failure_message(read_status::read_failed), "File read error: %s\n");
}

TEST(read_map_entries, a_count_that_would_overflow_is_out_of_memory)
{
    memory_source source{"a 1\n"};
    map_list list;
    list.count = INT32_MAX;
    EXPECT_EQ(read_map_entries(byte_source{&source, memory_source::read}, list), read_status::out_of_memory);
    EXPECT_EQ(list.count, INT32_MAX);
    EXPECT_FALSE(newest_entry(list));
}

}  // namespace
