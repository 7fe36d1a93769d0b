#include "map_list_reader.hpp"
#include "platform/platform.hpp"

#include "support/counted_pages.hpp"
#include "support/memory_source.hpp"
#include "support/temp_dir.hpp"
#include "support/test_entries.hpp"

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
    for (map_entry e = newest_entry(list); e; e = e.older(), ++walked)
        text += std::string(e.name()) + "|" + std::string(e.description()) + ";";
    EXPECT_EQ(walked, list.count);
    return text;
}

const char* show(read_status status)
{
    const char* const names[] = {"complete", "invalid_line", "out_of_memory", "read_failed"};
    return names[static_cast<int>(status)];
}

std::string read(const std::string& bytes, std::size_t piece = memory_source::never,
                 std::size_t fail_at = memory_source::never)
{
    memory_source source{bytes, piece, fail_at};
    map_list list(counted_pages::source);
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

TEST(read_map_list, reads_a_file_into_a_list_that_gives_everything_back)
{
    temp_dir dir;
    write_bytes(dir.file("in.txt"), "// maps\r\nDM_One \"First map\"\r\ndm_two Second\r\n");
    counted_pages::reset();
    {
        map_list list(counted_pages::source);
        add_test_entry(list, "stale", "entry");  // the list and its count both reset by the reader
        list.count = 7;
        platform::open_input input;
        read_map_list(dir.file("in.txt").c_str(), input, list);
        EXPECT_EQ(show(list), "dm_two|Second;dm_one|First map;");
        EXPECT_GT(counted_pages::outstanding(), 0u);
        // The file read stays open, for an output that replaces it.
        char byte;
        EXPECT_EQ(platform::read(input.file, &byte, 1), 0);
        platform::close(input.file);
    }
    EXPECT_EQ(counted_pages::outstanding(), 0u);
}

}  // namespace
