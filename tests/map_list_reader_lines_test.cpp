// How the reader reads its input into lines: line ends, 0x1A, NULs and the
// 1023-byte line, however the source hands out its bytes.
#include "map_list_reader_helpers.hpp"

#include "support/memory_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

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
    {"0x1A first in the file",
     "\x1a"
     "a b\n",
     "complete "},
    {"0x1A after an LF",
     "a b\n\x1a"
     "c d\n",
     "complete a|b;"},
    {"0x1A in a line ends the line read",
     "a b\x1a"
     "c d\n",
     "complete c|d;a|b;"},
    {"0x1A after a CR",
     "a b\r\x1a"
     "c d",
     "complete c|d;a|b;"},
    {"0x1A alone on a line after LF", "a b\n\x1a\nc d\n", "complete a|b;"},
    {"0x1A alone on a line after CR LF", "a b\r\n\x1a\r\nc d\r\n", "complete a|b;"},
    {"0x1A in a line before LF", "a b\x1a\nc d\n", "complete c|d;a|b;"},
    {"0x1A in a line before CR LF", "a b\x1a\r\nc d\r\n", "complete c|d;a|b;"},
    {"0x1A alone after a converted line", "a\rb c\n\x1a\nd e\n", "complete ab|c;"},
    {"0x1A before LF in a converted line", "a\rb c\x1a\nd e\n", "complete d|e;ab|c;"},
    {"last line without LF", "a 1\nb 2", "complete b|2;a|1;"},
    {"1023 bytes and LF are one line", "n " + x1021 + "\n", "complete n|" + x1021 + ";"},
    {"1023 bytes and CR LF are one line", "n " + x1021 + "\r\n", "complete n|" + x1021 + ";"},
    {"the 1024th byte starts a line", "n " + x1021 + "y\n", "invalid_line n|" + x1021 + ";"},
    {"a blank 1024th byte is a blank line", "n " + x1021 + " \n", "complete n|" + x1021 + ";"},
    {"0x1A after 1023 bytes ends the input",
     "n " + x1021 +
         "\x1a"
         "c d\n",
     "complete n|" + x1021 + ";"},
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

// A 0x1A ends the line read wherever it falls: after a line found by the
// block scan or by the byte loop, at every place of a 16-byte block, before
// LF or CR LF, and first in a line read.
TEST(read_map_entries, a_0x1a_ends_the_line_read_wherever_it_falls)
{
    for (const std::string before : {"", "p q\n", "p\rq r\r\n"}) {
        std::string entries_before = before.empty() ? "" : before[1] == ' ' ? "p|q;" : "pq|r;";
        for (const std::string ending : {"\n", "\r\n"}) {
            EXPECT_EQ(read(before + "\x1a" + ending + "c d" + ending), "complete " + entries_before)
                << "alone after " << before.size() << " bytes";
            for (std::size_t at = 0; at <= 40; ++at) {
                std::string description(at, 'x');
                std::string line = "n " + description;
                std::string want = at ? "c|d;n|" + description + ";" : "c|d;";
                for (std::size_t piece : {memory_source::never, std::size_t{1}, std::size_t{7}})
                    EXPECT_EQ(read(before + line + "\x1a" + ending + "c d" + ending, piece),
                              "complete " + want + entries_before)
                        << "after " << line.size() << " bytes of a line, pieces of " << piece;
            }
        }
    }
}

}  // namespace
