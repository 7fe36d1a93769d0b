#include "line_grammar.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using slot = std::optional<std::string>;
const slot none;

struct grammar_case {
    std::string line;
    bool valid;
    slot name, description, comment;
    std::vector<std::size_t> cuts;
};

std::string show(const slot& value)
{
    return value ? "\"" + *value + "\"" : "none";
}

// The whole outcome in one string, so a failing row shows everything at once.
std::string show(bool valid, const slot& name, const slot& description, const slot& comment,
                 const std::vector<std::size_t>& cuts)
{
    std::string text = valid ? "valid" : "invalid";
    text += " name=" + show(name) + " description=" + show(description) + " comment=" + show(comment) + " cuts=";
    for (std::size_t cut : cuts)
        text += std::to_string(cut) + ",";
    return text;
}

// Parses `line` as the reader does, into pieces left stale by an earlier
// line, and shows the outcome; on a valid line each value's end must be the
// NUL that ends it.
std::string parse(const std::string& line)
{
    // An exactly sized copy: the sanitizer catches any read past the NUL.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    char stale = 'x';
    map_line_pieces pieces{&stale, &stale, &stale, &stale, &stale};
    bool valid = parse_map_line(buffer.data(), &buffer.back(), pieces);
    const char *name = pieces.name, *description = pieces.description, *comment = pieces.comment;
    if (valid && name) {
        EXPECT_EQ(pieces.name_end, name + std::strlen(name)) << "the name's end, line: " << line;
    }
    if (valid && description) {
        EXPECT_EQ(pieces.description_end, description + std::strlen(description))
            << "the description's end, line: " << line;
    }

    auto value = [&](const char* start) -> slot {
        if (!start)
            return none;
        EXPECT_GE(start, buffer.data());
        EXPECT_LT(start, buffer.data() + buffer.size());
        return std::string(start);
    };
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (buffer[i] != line[i]) {
            EXPECT_EQ(buffer[i], '\0') << "byte " << i << " changed to something other than NUL";
            cuts.push_back(i);
        }
    }
    return show(valid, value(name), value(description), value(comment), cuts);
}

// Each row: the line, the verdict, the three slots and the bytes cut to NUL.
const grammar_case cases[] = {
    // empty, blank and comment lines
    {"", true, none, none, none, {}},
    {" \t ", true, none, none, none, {}},
    {"// c", true, none, none, "// c", {}},
    {" \t// c", true, none, none, "// c", {}},
    {"//", true, none, none, "//", {}},
    {"/", false, "/", none, none, {}},
    {"/ b", true, "/", "b", none, {1}},
    // the name
    {"a", false, "a", none, none, {}},
    {"a ", true, "a", none, none, {1}},
    {"a\t", true, "a", none, none, {1}},
    {"\"a\"", true, "a", none, none, {2}},
    {"\"a b\"", true, "a b", none, none, {4}},
    {"\"\"", true, "", none, none, {1}},
    {"\"a b", false, "a b", none, none, {}},
    {"\"", false, "", none, none, {}},
    {"a//b", false, "a//b", none, none, {}},
    {"a//b ", true, "a//b", none, none, {4}},
    {"a\"b c", true, "a\"b", "c", none, {3}},
    {"a\"b\"", false, "a\"b\"", none, none, {}},
    // the description
    {"a b", true, "a", "b", none, {1}},
    {"a\tb", true, "a", "b", none, {1}},
    {"  a  b  ", true, "a", "b", none, {3, 6}},
    {"a \"b c\"", true, "a", "b c", none, {1, 6}},
    {"\"a b\" c", true, "a b", "c", none, {4}},
    {"\"\" b", true, "", "b", none, {1}},
    {"a \"\"", true, "a", "", none, {1, 3}},
    {"a \"b c", false, "a", "b c", none, {1}},
    {"\"a\"b", true, "a", "b", none, {2}},
    {"\"a\"\"b\"", true, "a", "b", none, {2, 5}},
    {"\"a\"b\"c\"", true, "a", "b\"c\"", none, {2}},
    {"a b//c", true, "a", "b//c", none, {1}},
    // what may follow
    {"a // c", false, "a", none, "// c", {1}},
    {"a\t//c", false, "a", none, "//c", {1}},
    {"\"a\"//c", false, "a", none, "//c", {2}},
    {"a b // c", true, "a", "b", "// c", {1, 3}},
    {"a \"b\"// c", true, "a", "b", "// c", {1, 4}},
    {"a \"b // c\" // d", true, "a", "b // c", "// d", {1, 9}},
    {"a b c", false, "a", "b", none, {1, 3}},
    {"a \"b\"c", false, "a", "b", none, {1, 4}},
    {"a \"b\" \"c\"", false, "a", "b", none, {1, 4}},
    {"a b /", false, "a", "b", none, {1, 3}},
    // ordinary bytes
    {"\"a // b\" c", true, "a // b", "c", none, {7}},
    {"A\\B c", true, "A\\B", "c", none, {3}},
    {"\"a\\\" b", true, "a\\", "b", none, {3}},
    {"a\r", false, "a\r", none, none, {}},
    {"a b\r", true, "a", "b\r", none, {1}},
    {"a \"b\"\r", false, "a", "b", none, {1, 4}},
    {"\xE9 b", true, "\xE9", "b", none, {1}},
    // bytes the grammar must not take for blanks
    {"a\vb", false, "a\vb", none, none, {}},
    {"a\fb c", true, "a\fb", "c", none, {3}},
    {"a \x01", true, "a", "\x01", none, {1}},
    // the comment marker needs both slashes, touching
    {"/ /", true, "/", "/", none, {1}},
    {"a b /x", false, "a", "b", none, {1, 3}},
};

TEST(parse_map_line, follows_the_grammar_table)
{
    for (const auto& row : cases)
        EXPECT_EQ(parse(row.line), show(row.valid, row.name, row.description, row.comment, row.cuts))
            << "line: \"" << row.line << "\"";
}

// The writer's line form reads back when the name is non-empty, blank-free and
// starts with neither a quote nor "//", and the description has no quote.
TEST(parse_map_line, reads_back_the_writers_form)
{
    const std::pair<std::string, std::string> rows[] = {
        {"maps/harbour", "A quiet harbour"}, {"a", ""}, {"a\"b", "x // y"}, {"/x", "\\d\\"}, {"\xE9t\xE9", "caf\xE9\r"},
    };
    for (const auto& [name, description] : rows) {
        std::string line = name + "\t\"" + description + "\"";
        EXPECT_EQ(parse(line), show(true, name, description, none, {name.size(), name.size() + 2 + description.size()}))
            << line;
    }
}

TEST(parse_map_line, writers_form_outside_the_round_trip_conditions)
{
    // An empty name makes the quoted description the name.
    EXPECT_EQ(parse("\t\"d\""), show(true, "d", none, none, {3}));
    // A blank in the name splits it.
    EXPECT_EQ(parse("a b\t\"d\""), show(false, "a", "b", none, {1, 3}));
    // A name starting with "//" turns the line into a comment.
    EXPECT_EQ(parse("//a\t\"d\""), show(true, none, none, "//a\t\"d\"", {}));
    // A quote in the description closes it early.
    EXPECT_EQ(parse("a\t\"x\"y\""), show(false, "a", "x", none, {1, 4}));
}

}  // namespace
