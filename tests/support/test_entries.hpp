// Lists that a test builds entry by entry, with the values it gives.
#pragma once

#include "map_list.hpp"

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
