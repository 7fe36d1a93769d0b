#include "map_list_reader.hpp"

#include "line_grammar.hpp"
#include "map_name.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "simd/simd.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr std::size_t line_capacity = 1023;  // bytes a line read stores
constexpr char cr = '\r';
constexpr char sub = '\x1a';  // ends a line read as the end of the file does

// A line read stores at most 1023 bytes, each of which may take two input
// bytes (a CR and the byte it hides), so with this many bytes at hand a line
// read never runs out of input before the end of the file.
constexpr std::size_t lookahead = 2 * line_capacity + 2;
constexpr std::size_t buffer_size = std::size_t{256} << 10;

struct input {
    byte_source source;
    std::uint64_t size_bound;
    char* buffer;
    char* pos;
    char* end;
    std::uint64_t given = 0;  // bytes the source gave, counted per read
    bool at_end = false;      // the source said end of file
    bool failed = false;      // the source said its read failed

    // Makes at least `lookahead` bytes available unless the input ends sooner.
    // A failure is only noted: it belongs to the line read that runs into it.
    // False once the source has given more than its bound.
    bool refill()
    {
        auto have = static_cast<std::size_t>(end - pos);
        if (have >= lookahead || at_end || failed)
            return true;
        std::memmove(buffer, pos, have);
        pos = buffer;
        end = buffer + have;
        while (static_cast<std::size_t>(end - buffer) < lookahead) {
            std::ptrdiff_t got = source.read(source.context, end, buffer_size - static_cast<std::size_t>(end - buffer));
            if (got < 0) {
                failed = true;
                return true;
            }
            if (got == 0) {
                at_end = true;
                return true;
            }
            end += got;
            given += static_cast<std::uint64_t>(got);
            if (given > size_bound)
                return false;
        }
        return true;
    }
};

enum class line_result { line, end_of_input, read_failed };

// The first LF, CR or 0x1A in [p, end), or end: a block at a time, as these
// bytes are rare inside a line.
char* find_line_break(char* p, const char* end)
{
    p = simd::find_in_blocks(p, end, '\n', cr, sub);
    while (p != end && *p != '\n' && *p != cr && *p != sub)
        ++p;
    return p;
}

// One line read from input the caller has just refilled: sets `text` to the
// line's NUL-terminated text with its final LF removed, and `text_end` to that
// NUL. A line that lies whole in the input buffer and needs no conversion is
// cut out of the buffer in place; any other is copied into `line_buffer` byte
// by byte under the text conversions.
line_result read_line(input& in, char* line_buffer, char*& text, char*& text_end)
{
    char* p = in.pos;
    auto have = static_cast<std::size_t>(in.end - p);
    std::size_t window = std::min(have, line_capacity);
    char* stop = find_line_break(p, p + window);
    if (stop != p + window) {
        if (*stop == '\n') {
            *stop = '\0';
            in.pos = stop + 1;
            text = p;
            text_end = stop;
            return line_result::line;
        }
        if (*stop == cr && stop + 1 != in.end && stop[1] == '\n') {
            *stop = '\0';
            in.pos = stop + 2;
            text = p;
            text_end = stop;
            return line_result::line;
        }
    }

    std::size_t stored = 0;
    bool ran_out = false;
    while (stored < line_capacity) {
        if (p == in.end) {
            ran_out = true;
            break;
        }
        char c = *p++;
        if (c == cr) {  // the byte after a CR is taken without a second CR test
            if (p == in.end) {
                ran_out = true;
                break;
            }
            c = *p++;
        }
        if (c == sub)
            break;
        line_buffer[stored++] = c;
        if (c == '\n')
            break;
    }
    in.pos = p;
    if (ran_out && in.failed)
        return line_result::read_failed;
    if (stored == 0)
        return line_result::end_of_input;
    if (line_buffer[stored - 1] == '\n')
        --stored;
    line_buffer[stored] = '\0';
    text = line_buffer;
    text_end = line_buffer + stored;
    return line_result::line;
}

// Copies the line's values into a new entry of the list, the name
// normalised.
bool add_entry(map_list& list, const map_line_pieces& line)
{
    auto name_size = static_cast<std::size_t>(line.name_end - line.name);
    auto description_size = static_cast<std::size_t>(line.description_end - line.description);
    entry_room room = add_map_entry(list, name_size, description_size);
    if (!room.name)
        return false;
    if (changes_under_normalising(line.name, name_size))
        normalise_name(line.name, line.name_end, room.name);
    else
        std::memcpy(room.name, line.name, name_size);
    std::memcpy(room.description, line.description, description_size);
    return true;
}

// The usual line, of which most lists hold nothing else: a bare name, one
// blank, a quoted description, then LF or CR LF, in at most 128 bytes. Where
// that many bytes are at hand, one pass over them with no branch on the data
// finds the bytes that end a value or a line, so a line of the usual shape is
// scanned once instead of three times, with no loop whose exit the processor
// has to guess. Any other line is left to read_line and parse_map_line, which
// cut a usual one the same way.
constexpr std::ptrdiff_t usual_span = 128;

// Cuts the usual line at `p`, whose next usual_span bytes are at hand, into
// `pieces` without writing to it, and returns the start of the next line;
// none when the line has another shape.
char* cut_usual_line(char* p, map_line_pieces& pieces)
{
    using simd::bytes;
    // A bit for each quote and control byte (NUL, tab, LF, CR and 0x1A among
    // them) of the 128 bytes, and for each space of the first 64. A control
    // byte in a description only sends its line the general way. Flipping
    // bit 1 keeps the control bytes below 0x20 and turns the quote into 0x20,
    // so that one test finds both.
    constexpr int size = bytes::block_size;
    auto ends = [](bytes::block block) { return bytes::below(bytes::flip(block, 0x02), 0x21); };
    std::uint64_t stops[2] = {};
    std::uint64_t spaces = 0;
    for (int at = 0; at < 64; at += size)
        stops[0] |= std::uint64_t{bytes::bits(ends(bytes::load(p + at)))} << at;
    for (int at = 0; at < 64; at += size)
        stops[1] |= std::uint64_t{bytes::bits(ends(bytes::load(p + 64 + at)))} << at;
    for (int at = 0; at < 64; at += size)
        spaces |= std::uint64_t{bytes::bits(bytes::equal(bytes::load(p + at), ' '))} << at;
    std::uint64_t name_stops = stops[0] | spaces;
    // The name runs to the first blank, with no other stop before it, and an
    // opening quote follows that blank; a name of 64 bytes ends at byte 64.
    int blank = std::countr_zero(name_stops);
    if (blank == 0 || (p[blank] != ' ' && p[blank] != '\t') || p[blank + 1] != '"' || (p[0] == '/' && p[1] == '/'))
        return nullptr;
    // The description runs to the next stop, which must be its closing quote,
    // and the line ends right after it.
    int from = blank + 2;
    std::uint64_t low = from < 64 ? stops[0] >> from << from : 0;
    std::uint64_t high = from < 64 ? stops[1] : stops[1] >> (from - 64) << (from - 64);
    int in_low = std::countr_zero(low);
    int in_high = 64 + std::countr_zero(high);
    int quote = low ? in_low : in_high;
    if (quote > usual_span - 3 || p[quote] != '"')
        return nullptr;
    char* next = nullptr;
    if (p[quote + 1] == '\n')
        next = p + quote + 2;
    else if (p[quote + 1] == cr && p[quote + 2] == '\n')
        next = p + quote + 3;
    else
        return nullptr;
    pieces.name = p;
    pieces.name_end = p + blank;
    pieces.description = p + from;
    pieces.description_end = p + quote;
    return next;
}

// Adds the entry of a usual line cut at `p`, whose next usual_span bytes
// are at hand. From its name to its closing quote the line holds the
// entry's bytes already, but for the blank that becomes a tab, so all
// usual_span bytes are copied at once, a copy of fixed size, into the entry
// and the arena's spare bytes past it.
bool add_usual_entry(map_list& list, const char* p, const map_line_pieces& line)
{
    static_assert(usual_span <= map_arena::spare);
    auto name_size = static_cast<std::size_t>(line.name_end - line.name);
    auto description_size = static_cast<std::size_t>(line.description_end - line.description);
    entry_room room = add_map_entry(list, name_size, description_size);
    if (!room.name)
        return false;
    // Block by block, since a library copy of this size compiles to a
    // string move, which takes longer to start than this copy takes.
    using simd::bytes;
    for (std::ptrdiff_t at = 0; at < usual_span; at += bytes::block_size)
        bytes::store(room.name + at, bytes::load(p + at));
    room.name[name_size] = value_break[0];
    if (changes_under_normalising(line.name, name_size))
        normalise_name(line.name, line.name_end, room.name);
    return true;
}

std::ptrdiff_t read_file(void* context, char* buffer, std::size_t size)
{
    return platform::read(*static_cast<platform::file_handle*>(context), buffer, size);
}

}  // namespace

read_status read_map_entries(byte_source source, map_list& list, std::uint64_t size_bound)
{
    page_block block(*list.pages, buffer_size);
    auto* buffer = static_cast<char*>(block.start());
    if (!buffer)
        return read_status::out_of_memory;
    input in{source, size_bound, buffer, buffer, buffer};
    char line_buffer[line_capacity + 1];

    for (;;) {
        // For the usual line's pass and the line read alike. An input past
        // its bound ends as a list larger than memory does.
        if (!in.refill())
            return read_status::out_of_memory;
        if (in.end - in.pos >= usual_span) {
            map_line_pieces usual;
            if (char* next = cut_usual_line(in.pos, usual)) {
                if (!add_usual_entry(list, in.pos, usual))
                    return read_status::out_of_memory;
                in.pos = next;
                continue;
            }
        }
        char* text;
        char* text_end;
        switch (read_line(in, line_buffer, text, text_end)) {
        case line_result::end_of_input:
            return read_status::complete;
        case line_result::read_failed:
            return read_status::read_failed;
        case line_result::line:
            break;
        }
        map_line_pieces pieces;
        if (!parse_map_line(text, text_end, pieces))
            return read_status::invalid_line;
        if (pieces.name && pieces.description && !add_entry(list, pieces))
            return read_status::out_of_memory;
    }
}

const char* failure_message(read_status status)
{
    switch (status) {
    case read_status::complete:
        return nullptr;
    case read_status::invalid_line:
        return "Invalid input file\n";
    case read_status::out_of_memory:
        return "Memory allocation error\n";
    case read_status::read_failed:
        return "File read error: %s\n";
    }
    return nullptr;  // no other value is ever made
}

platform::input read_map_list(const char* path, map_list& list)
{
    list.lines.release();
    list.count = 0;
    platform::input input = platform::open_input_file(path);
    if (!input)
        platform::fail("File open error: %s\n", path);
    platform::file_handle file = platform::input_handle(*input);
    // A file that holds more than any list may is not read for a minute first.
    std::optional<std::uint64_t> size = platform::regular_file_size(file);
    read_status status = size && *size > input_size_bound ? read_status::out_of_memory
                                                          : read_map_entries(byte_source{&file, read_file}, list);
    if (const char* message = failure_message(status)) {
        // What kept other runs from writing the list over goes before the message.
        platform::let_go(*input);
        platform::fail(message, path);
    }
    return input;
}
