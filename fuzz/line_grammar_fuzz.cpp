// The line grammar on arbitrary bytes, through parse_map_line as the reader
// calls it. Each line is cut in an exactly sized copy, so AddressSanitizer
// catches a read past its terminator; the checks are the grammar's own
// promises about slots, ends, cuts and verdicts.

#include "fuzz_support.hpp"
#include "line_grammar.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::unique_ptr<char[]> exact_copy(const std::string& text)
{
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// A set slot starts inside the line and its string ends inside it.
void check_slot(const char* slot, const char* line, std::size_t length)
{
    if (!slot)
        return;
    require(slot >= line && slot <= line + length);
    require(slot + std::strlen(slot) <= line + length);
}

void check_line(const std::string& text)
{
    std::size_t length = std::strlen(text.c_str());  // the line ends at its first NUL
    auto line = exact_copy(text);
    map_line_pieces pieces;
    bool valid = parse_map_line(line.get(), line.get() + text.size(), pieces);
    const char *name = pieces.name, *description = pieces.description, *comment = pieces.comment;

    check_slot(name, line.get(), length);
    check_slot(description, line.get(), length);
    check_slot(comment, line.get(), length);

    // Only blanks and double quotes are cut, and only to NUL; nothing past
    // the line's end is touched.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (line[i] != text.c_str()[i]) {
            require(i < length && line[i] == '\0');
            require(is_blank(text[i]) || text[i] == '"');
        }
    }
    if (comment)
        require(comment[0] == '/' && comment[1] == '/');

    if (valid) {
        // nothing; comment alone; name; name and description; all three
        bool shape = (!name && !description) || (name && !description && !comment) || (name && description);
        require(shape);
        // Each value present ends where the reader is told it does.
        require(!name || pieces.name_end == name + std::strlen(name));
        require(!description || pieces.description_end == description + std::strlen(description));
    }
}

// The writer's form of an entry parses back whenever the name is not empty,
// holds no blank, begins with neither a quote nor the comment marker, and
// the description holds no quote.
void check_writer_form(const std::string& name, const std::string& description)
{
    if (name.find('\0') != std::string::npos || description.find('\0') != std::string::npos)
        return;
    bool round_trips = !name.empty() && name.find_first_of(" \t") == std::string::npos && name[0] != '"' &&
                       name.compare(0, 2, "//") != 0 && description.find('"') == std::string::npos;
    if (!round_trips)
        return;
    auto line = exact_copy(name + "\t\"" + description + "\"");
    map_line_pieces pieces;
    require(parse_map_line(line.get(), line.get() + name.size() + description.size() + 3, pieces));
    require(pieces.name && pieces.description && !pieces.comment);
    require(pieces.name == name && pieces.description == description);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    check_line(text);
    // The same bytes as a name and a description, split at the first 0xFF.
    std::size_t split = text.find('\xff');
    if (split != std::string::npos)
        check_writer_form(text.substr(0, split), text.substr(split + 1));
    else
        check_writer_form(text, "");
    return 0;
}
