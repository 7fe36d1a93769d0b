// The entries the reader builds: lines of the usual shape, cut in one pass
// as the grammar would cut them and packed into the arena; a file's list.
#include "map_list_reader.hpp"
#include "map_list_reader_helpers.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

#include "support/counted_pages.hpp"
#include "support/memory_source.hpp"
#include "support/temp_dir.hpp"
#include "support/test_entries.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Lines of the usual shape (a bare name, one blank, a quoted description,
// the line's end) are cut in one pass when 128 bytes are at hand; each row's
// line comes first, with usual lines after it, so that it is read that way
// if its shape allows. Lines near that shape must still be cut as the
// grammar says.
TEST(read_map_entries, lines_near_the_usual_shape_are_cut_as_the_grammar_says)
{
    std::string after;
    std::string after_entries;
    for (int i = 0; i < 40; ++i) {
        std::string name = "f" + std::to_string(i);
        after += name + "\t\"filler of a usual line, forty bytes or so\"\r\n";
        after_entries = name + "|filler of a usual line, forty bytes or so;" + after_entries;
    }
    const std::string name63(63, 'n');
    const std::string name64(64, 'n');
    // The closing quote at offsets 124 to 127 of the line.
    auto ending_at = [](std::size_t quote) { return "a \"" + std::string(quote - 3, 'd') + "\""; };
    const struct {
        const char* what;
        std::string line;
        std::string want;  // status, then the row's entry; a complete read adds the lines after it
    } rows[] = {
        {"usual, LF", "a \"b c\"\n", "complete a|b c;"},
        {"usual, CR LF, a tab", "a\t\"b\"\r\n", "complete a|b;"},
        {"a name to normalise", "Maps\\Q \"D\"\n", "complete maps/q|D;"},
        {"an empty description", "a \"\"\n", "complete a|;"},
        {"a name from a slash", "/a \"b\"\n", "complete /a|b;"},
        {"a comment line", "//a \"b\"\n", "complete "},
        {"two blanks", "a \t\"b\"\n", "complete a|b;"},
        {"two blanks after a name of 20 bytes", std::string(20, 'n') + "  \"b\"\n",
         "complete " + std::string(20, 'n') + "|b;"},
        {"a bare description", "a b\n", "complete a|b;"},
        {"a bare description ending in a quote", "a bc\"\n", "complete a|bc\";"},
        {"quotes inside a bare name that ends the line", "a\"\"b\"\n", "invalid_line "},
        {"a blank and a quote at 64 after an earlier blank", "a \"" + std::string(61, 'x') + " \"b\"\n",
         "invalid_line "},
        {"a quoted name", "\"a\" \"b\"\n", "complete a|b;"},
        {"a quote ending a bare name, a bare description", "a\" b\"\n", "complete a\"|b\";"},
        {"a quote inside a bare name", "a\"b \"c\"\n", "complete a\"b|c;"},
        {"a blank after the description", "a \"b\" \n", "complete a|b;"},
        {"a comment after the description", "a \"b\"// c\n", "complete a|b;"},
        {"a byte after the closing quote", "a \"b\"x\n", "invalid_line "},
        {"a quote after a closing quote at 23", "a \"" + std::string(20, 'b') + "\"\"\n", "invalid_line "},
        // The third line's opening quote lies 64 bytes past the second's
        // closing quote: a cut that took the first line's stops from the
        // wrong 64 bytes would run into the second line.
        {"three lines, their stops 64 bytes apart", "a \"b\"\nc \"dd\"\n" + std::string(61, 'e') + " \"x\"\n",
         "complete " + std::string(61, 'e') + "|x;c|dd;a|b;"},
        {"a quote after a closing quote at 64", "a \"" + std::string(61, 'd') + "\"\"\n", "invalid_line "},
        {"a quote after a closing quote at 66", name63 + " \"b\"\"\n", "invalid_line "},
        {"a third value", "a \"b\" \"c\"\n", "invalid_line "},
        {"no closing quote", "a \"b\n", "invalid_line "},
        {"no closing quote, CR LF", "a \"b\r\n", "invalid_line "},
        {"no closing quote, then a blank line", "a \"b\n\n", "invalid_line "},
        {"0x1A and LF in place of the closing quote", "a \"b\x1a\n", "invalid_line "},
        {"a NUL and LF in place of the closing quote", std::string("a \"b\0\n", 6), "invalid_line "},
        {"a tab inside the description", "a \"b\tc\"\n", "complete a|b\tc;"},
        {"a control byte inside the description", "a \"b\x01c\"\n", "complete a|b\x01c;"},
        {"a control byte in the name", "a\x01b \"c\"\n", "complete a\x01b|c;"},
        {"high bytes in the description", "a \"\xC9\xFF\"\n", "complete a|\xC9\xFF;"},
        {"a CR inside the description", "a \"b\rc\"\n", "complete a|bc;"},
        {"a CR and a byte after the quote", "a \"b\"\rx\n", "invalid_line "},
        {"CR CR LF after the quote", "a \"b\"\r\r\n", "invalid_line "},
        {"a CR in the name", "a\rb \"c\"\n", "complete ab|c;"},
        {"0x1A inside the description", "a \"b\x1a\"\n", "invalid_line "},
        {"0x1A in the name", "a\x1a \"b\"\n", "invalid_line "},
        {"a NUL inside the description", std::string("a \"b\0c\"\n", 8), "invalid_line "},
        {"a NUL in the name", std::string("a\0b \"c\"\n", 8), "invalid_line "},
        {"a NUL after the description", std::string("a \"b\"\0x\n", 8), "complete a|b;"},
        {"a blank first, then a quoted value", " \"b\"\n", "complete "},
        {"a tab first, then a usual line", "\ta \"b\"\n", "complete a|b;"},
        {"a space first, then a usual line", " a \"b\"\n", "complete a|b;"},
        {"a name of 62 bytes, no closing quote", std::string(62, 'n') + " \"\n", "invalid_line "},
        {"a name of 63 bytes, no closing quote", name63 + " \"\n", "invalid_line "},
        {"a name of 65 bytes", name64 + "n \"b\"\n", "complete " + name64 + "n|b;"},
        {"a name of 63 bytes", name63 + " \"b\"\n", "complete " + name63 + "|b;"},
        {"a name of 64 bytes", name64 + " \"b\"\n", "complete " + name64 + "|b;"},
        {"a closing quote at 124, CR LF", ending_at(124) + "\r\n", "complete a|" + std::string(121, 'd') + ";"},
        {"a closing quote at 125, CR LF", ending_at(125) + "\r\n", "complete a|" + std::string(122, 'd') + ";"},
        {"a closing quote at 126, LF", ending_at(126) + "\n", "complete a|" + std::string(123, 'd') + ";"},
        {"a closing quote at 127, LF", ending_at(127) + "\n", "complete a|" + std::string(124, 'd') + ";"},
    };
    for (const auto& row : rows) {
        bool complete = row.want.starts_with("complete");
        EXPECT_EQ(read(row.line + after),
                  complete ? row.want.substr(0, 9) + after_entries + row.want.substr(9) : row.want)
            << row.what;
    }
}

// Usual lines of every length up to past the one-pass limit, across refills
// of the buffer and in pieces.
TEST(read_map_entries, usual_lines_of_every_length)
{
    std::string input;
    std::string want;
    for (int round = 0; round < 40; ++round) {
        for (std::size_t length = 0; length < 140; ++length) {
            std::string name = "m" + std::to_string(length % 70);
            std::string description(length, static_cast<char>('a' + round % 26));
            input += name + (round % 2 ? "\t\"" : " \"") + description + (length % 3 ? "\"\r\n" : "\"\n");
            want = name + "|" + description + ";" + want;
        }
    }
    for (std::size_t piece : {SIZE_MAX, std::size_t{1000}, std::size_t{129}})
        EXPECT_EQ(read(input, piece), "complete " + want) << "pieces of " << piece;
}

// Lines of the usual shape are copied into the arena a fixed 128 bytes at a
// time, into each entry and the spare bytes past it: short ones, which fill
// a chunk up to those spare bytes, leave every line's offset as it was.
TEST(read_map_entries, short_usual_lines_fill_chunks_to_their_spare_bytes)
{
    for (const char* line : {"a \"\"\n", "ab \"c\"\r\n"}) {
        std::string input, want;
        for (int i = 0; i < 40000; ++i)
            input += line;
        memory_source source{input};
        map_list list(counted_pages::source);
        ASSERT_EQ(read_map_entries(source.source(), list), read_status::complete);
        ASSERT_GT(list.lines.chunk_count(), 2);
        std::string one = line[1] == ' ' ? "a|;" : "ab|c;";
        for (int i = 0; i < 40000; ++i)
            want += one;
        EXPECT_TRUE(show(list) == want) << line;
    }
}

TEST(read_map_list, reads_a_file_into_a_list_that_gives_everything_back)
{
    temp_dir dir;
    write_bytes(dir.file("in.txt"), "// maps\r\nDM_One \"First map\"\r\ndm_two Second\r\n");
    counted_pages::reset();
    {
        map_list list(counted_pages::source);
        add_test_entry(list, "stale", "entry");  // the list and its count both reset by the reader
        list.count = 7;
        platform::input input = read_map_list(dir.file("in.txt").c_str(), list);
        EXPECT_EQ(show(list), "dm_two|Second;dm_one|First map;");
        EXPECT_GT(counted_pages::outstanding(), 0u);
        // The file read stays open, for an output that replaces it.
        char byte;
        ASSERT_TRUE(input);
        EXPECT_EQ(platform::read(platform::input_handle(*input), &byte, 1), 0);
    }
    EXPECT_EQ(counted_pages::outstanding(), 0u);
}

}  // namespace
