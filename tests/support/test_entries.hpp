// Lists that a test builds entry by entry, with the values it gives, and
// walks from the newest entry to the oldest.
#pragma once

#include "map_list.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Adds the entry as the reader adds one, with the values as given; false
// when the list finds no memory.
inline bool add_test_entry(map_list& list, std::string_view name, std::string_view description)
{
    entry_room room = add_map_entry(list, name.size(), description.size());
    if (!room.name)
        return false;
    std::memcpy(room.name, name.data(), name.size());
    std::memcpy(room.description, description.data(), description.size());
    return true;
}

// Adds the entries "m1" "d1" to "m<count>" "d<count>", the description
// padded with `padding` bytes of 'd'.
inline void add_numbered_entries(map_list& list, int count, std::size_t padding = 0)
{
    for (int i = 1; i <= count; ++i)
        add_test_entry(list, "m" + std::to_string(i), "d" + std::to_string(i) + std::string(padding, 'd'));
}

// One entry of a list, as a test reads it back.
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
    // The entry of the line accepted before this one, or none.
    [[nodiscard]] map_entry older() const
    {
        if (index_ > 0)
            return {chunk_, index_ - 1};
        if (const line_chunk* chunk = chunk_->previous)
            return {chunk, chunk->count - 1};
        return {};
    }

private:
    const line_chunk* chunk_ = nullptr;
    std::int32_t index_ = 0;
};

// The newest entry, which leads to every other through older(); none for an
// empty list.
inline map_entry newest_entry(const map_list& list)
{
    const line_chunk* newest = list.lines.newest();
    return newest ? map_entry{newest, newest->count - 1} : map_entry{};
}
