#include "map_list_reader.hpp"

#include "support/memory_source.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The list as "name|description" per entry, head first (the newest entry).
std::string show(const map_list& list)
{
    std::string text;
    int walked = 0;
    for (const map_entry* e = list.head; e; e = e->next, ++walked)
        text += std::string(e->name) + "|" + e->description + ";";
    EXPECT_EQ(walked, list.count);
    return text;
}

const char* show(read_status status)
{
    switch (status) {
    case read_status::complete: return "complete";
    case read_status::invalid_line: return "invalid_line";
    case read_status::out_of_memory: return "out_of_memory";
    case read_status::read_failed: return "read_failed";
    }
    return "?";
}

std::string read(const std::string& bytes, std::size_t piece = SIZE_MAX, bool fail_at_end = false)
{
    memory_source source{bytes, piece, fail_at_end};
    map_list list;
    read_status status = read_map_entries(byte_source{&source, memory_source::read}, list);
    return std::string(show(status)) + " " + show(list);
}

struct reader_case {
    const char* what;
    std::string input;
    std::string want;  // status, then the entries newest first
};

const std::string x1021(1021, 'x');

const reader_case cases[] = {
    {"empty file", "", "complete "},
    {"blank and comment lines", "\n  \t\n// a b\n\n", "complete "},
    {"newest first", "a 1\nb 2\nc 3\n", "complete c|3;b|2;a|1;"},
    {"equal lines stay separate", "a b\na b\n", "complete a|b;a|b;"},
    {"CR LF as LF", "a 1\r\nb 2\r\n", "complete b|2;a|1;"},
    {"a final CR vanishes", "a b\r", "complete a|b;"},
    {"CR CR LF leaves one CR", "a b\r\r\n", "complete a|b\r;"},
    {"CR CR LF after a quote", "a \"b\"\r\r\n", "invalid_line "},
    {"a CR between bytes joins them", "a b\rc\n", "complete a|bc;"},
    {"a CR before a CR keeps the second", "\r\ra b\n", "complete \ra|b;"},
    {"0x1A first in the file", "\x1a" "a b\n", "complete "},
    {"0x1A after an LF", "a b\n\x1a" "c d\n", "complete a|b;"},
    {"0x1A in a line ends the line read", "a b\x1a" "c d\n", "complete c|d;a|b;"},
    {"0x1A after a CR", "a b\r\x1a" "c d", "complete c|d;a|b;"},
    {"last line without LF", "a 1\nb 2", "complete b|2;a|1;"},
    {"1023 bytes and LF are one line", "n " + x1021 + "\n", "complete n|" + x1021 + ";"},
    {"1023 bytes and CR LF are one line", "n " + x1021 + "\r\n", "complete n|" + x1021 + ";"},
    {"the 1024th byte starts a line", "n " + x1021 + "y\n", "invalid_line n|" + x1021 + ";"},
    {"a blank 1024th byte is a blank line", "n " + x1021 + " \n", "complete n|" + x1021 + ";"},
    {"0x1A after 1023 bytes ends the input", "n " + x1021 + "\x1a" "c d\n", "complete n|" + x1021 + ";"},
    {"a CR's byte counts once", "n " + std::string(1020, 'x') + "\r\ry\n",
     "invalid_line n|" + std::string(1020, 'x') + "\r;"},
    {"a NUL hides the rest of its line", std::string("a b\0 c d e\nf g\n", 15), "complete f|g;a|b;"},
    {"a NUL first makes a blank line", std::string("\0xyz\n", 5), "complete "},
    {"names are normalised", "Maps\\Old_Harbour Keeps\\Its_Case\n", "complete maps/old_harbour|Keeps\\Its_Case;"},
    {"high bytes stay", "\xC9X\xE9[@Z] d\xC9\n", "complete \xC9x\xE9[@z]|d\xC9;"},
    {"empty quoted name and description", "\"\" \"\"\n", "complete |;"},
    {"a name alone adds nothing", "a \n\"b\"\n", "complete "},
    {"an invalid line after valid ones", "a 1\nb 2\nc\nd 4\n", "invalid_line b|2;a|1;"},
};

TEST(read_map_entries, follows_the_line_reads_and_conversions)
{
    for (const auto& row : cases)
        EXPECT_EQ(read(row.input), row.want) << row.what;
}

// Names are tested several bytes at a time, so each telling byte goes at
// every place of names from 1 to 24 bytes, among bytes that need no change.
TEST(read_map_entries, normalises_every_byte_of_every_name_length)
{
    auto model = [](unsigned char c) -> char {
        if (c == '\\')
            return '/';
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    };
    // Bytes at and around the edges of A-Z and the backslash, with and
    // without the high bit.
    const unsigned char tellers[] = {'A', 'Z', '@', '[', '\\', 'a', '/', 0xC1, 0xDA, 0xDC, 0xC0, 0xDB, 0xFF};
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned char teller : tellers) {
                std::string name(length, 'q');
                name[at] = static_cast<char>(teller);
                std::string want = name;
                for (char& c : want)
                    c = model(static_cast<unsigned char>(c));
                EXPECT_EQ(read("\"" + name + "\" d\n"), "complete " + want + "|d;")
                    << length << " bytes, byte " << at << " is " << int{teller};
            }
        }
    }
}

// The buffer's refills must never show: every case gives the same result
// however the source hands out its bytes.
TEST(read_map_entries, does_not_depend_on_how_the_input_arrives)
{
    for (std::size_t piece : {1, 2, 3, 1023, 1024, 1025})
        for (const auto& row : cases)
            EXPECT_EQ(read(row.input, piece), row.want) << row.what << ", pieces of " << piece;
}

TEST(read_map_entries, lines_across_buffer_refills)
{
    // Enough lines to pass several refills of the input buffer, with CR LF
    // lines, over-long lines and conversions at every offset.
    std::string input;
    std::vector<std::string> entries;
    for (int i = 0; i < 6000; ++i) {
        std::string name = "m" + std::to_string(i);
        std::string description(static_cast<std::size_t>(i % 1100) + 1, 'd');
        if (description.size() > 1021 - name.size())
            description.resize(1021 - name.size());
        input += name + " " + description + (i % 3 ? "\r\n" : "\n");
        entries.push_back(name + "|" + description + ";");
    }
    std::string want;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        want += *e;
    // Compared by a check that names only the first difference.
    for (std::size_t piece : {SIZE_MAX, std::size_t{4093}}) {
        std::string got = read(input, piece);
        std::size_t at = std::mismatch(got.begin(), got.end(), ("complete " + want).begin()).first - got.begin();
        EXPECT_EQ(got.size(), want.size() + 9) << "pieces of " << piece;
        EXPECT_EQ(at, got.size()) << "first difference: " << got.substr(at > 40 ? at - 40 : 0, 80);
    }
}

TEST(read_map_entries, a_failed_read_ends_reading)
{
    // The line read that runs into the failure gives no line.
    EXPECT_EQ(read("a 1\nb 2\n", SIZE_MAX, true), "read_failed b|2;a|1;");
    EXPECT_EQ(read("a 1\nb 2", SIZE_MAX, true), "read_failed a|1;");
    EXPECT_EQ(read("", SIZE_MAX, true), "read_failed ");
    // Lines completed before the failure are judged first.
    EXPECT_EQ(read("a\n", SIZE_MAX, true), "invalid_line ");
    // A 0x1A ends the input before the failing read is reached.
    EXPECT_EQ(read("a 1\n\x1a", 1, true), "complete a|1;");
}

TEST(read_map_entries, a_count_that_would_overflow_is_out_of_memory)
{
    memory_source source{"a 1\n", SIZE_MAX};
    map_list list;
    list.count = INT32_MAX;
    EXPECT_EQ(read_map_entries(byte_source{&source, memory_source::read}, list), read_status::out_of_memory);
    EXPECT_EQ(list.count, INT32_MAX);
    EXPECT_EQ(list.head, nullptr);
}

TEST(read_map_list, reads_a_file_and_release_empties_the_list)
{
    temp_dir dir;
    write_bytes(dir.file("in.txt"), "// maps\r\nDM_One \"First map\"\r\ndm_two Second\r\n");
    map_list list;
    list.count = 7;  // reset by the reader
    read_map_list(dir.file("in.txt").c_str(), list);
    EXPECT_EQ(show(list), "dm_two|Second;dm_one|First map;");
    release_map_list(list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, 0);
}

TEST(map_arena, aligns_and_sizes_blocks)
{
    map_arena arena;
    for (std::size_t size : {1u, 3u, 100000u, 7u, 70000000u, 5u}) {
        auto* block = static_cast<char*>(arena.allocate(size, 8));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        std::memset(block, 0xAB, size);  // the sanitizer checks the size
    }
    arena.release();
    EXPECT_NE(arena.allocate(16, 8), nullptr);
}

}  // namespace
