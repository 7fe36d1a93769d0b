// The list the reader builds and the writer puts out: its entries' lines
// and their count.
#pragma once

#include "map_arena.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The list of accepted lines, newest first, with its count. Each entry is
// one line of the arena, held as the writer puts it out but for the closing
// quote and the line end: the name, a tab and a double quote, then the
// description. So the writer copies each line once, and an entry costs its
// values' bytes, those two and its offset.
struct map_list {
    explicit map_list(const page_source& source = system_pages) : pages(&source), lines(source) {}

    const page_source* pages;  // also of the reader's own buffer
    std::int32_t count = 0;
    map_arena lines;
};

// Where a tab and a double quote part an entry's name from its description:
// never inside a name, as a bare name ends at its first blank and a quoted
// one at its first double quote.
inline constexpr std::string_view value_break = "\t\"";

// The name of an entry's line.
inline std::string_view entry_name(std::string_view line)
{
    return line.substr(0, line.find(value_break));
}

// Where a new entry's values go: the name's bytes at `name`, the
// description's at `description`.
struct entry_room {
    char* name;
    char* description;
};

// Adds an entry for a name and a description of these sizes, newest, with
// the bytes between them in place; the caller copies the values in. None
// when memory is exhausted or the count would overflow.
inline entry_room add_map_entry(map_list& list, std::size_t name_size, std::size_t description_size)
{
    if (list.count == INT32_MAX)
        return {nullptr, nullptr};
    char* line = list.lines.add(name_size + value_break.size() + description_size);
    if (!line)
        return {nullptr, nullptr};
    ++list.count;
    line[name_size] = value_break[0];
    line[name_size + 1] = value_break[1];
    return {line, line + name_size + value_break.size()};
}
