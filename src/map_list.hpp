// The map entry and the list the reader builds, which the reader fills and
// the writer reads.
#pragma once

#include "map_arena.hpp"
#include "platform/platform.hpp"
#include "platform/replace.hpp"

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
    platform::open_input input;  // the file read, open until the process ends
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

// One accepted map list line of a list, as the list offers it.
class map_entry {
public:
    map_entry() = default;
    map_entry(const line_chunk* chunk, std::int32_t index) : chunk_(chunk), index_(index) {}

    // False past the oldest entry.
    explicit operator bool() const { return chunk_ != nullptr; }

    [[nodiscard]] std::string_view line() const { return chunk_->line(index_); }
    // Normalised: '\' made '/', A-Z made lower case.
    [[nodiscard]] std::string_view name() const { return entry_name(line()); }
    // Exactly as read.
    [[nodiscard]] std::string_view description() const
    {
        std::string_view whole = line();
        return whole.substr(entry_name(whole).size() + value_break.size());
    }
    // The entry of the previous accepted line, or none.
    [[nodiscard]] map_entry next() const;

private:
    const line_chunk* chunk_ = nullptr;
    std::int32_t index_ = 0;
};

// The newest entry, which leads to every other through next(); none for an
// empty list.
map_entry first_entry(const map_list& list);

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
