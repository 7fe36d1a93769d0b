// The writer's parts, apart from the clock, so that a test can supply the seed.
#pragma once

#include "map_list.hpp"

#include <cstdint>

// The linear congruential generator whose draws order the output.
struct shuffle_generator {
    std::uint32_t state;

    // 0 to 32767: bits 16 to 30 of the next state.
    int draw()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7fff);
    }
};

// The remaining slots of the entry table in their initial order, with the
// j-th of them found and removed in O(log n) instead of shifting the slots
// above it down. `tree` has room for count + 1 values.
class slot_picker {
public:
    slot_picker(std::int32_t count, std::int32_t* tree);

    // Removes the j-th remaining slot (from 0) and returns its index.
    std::int32_t take(std::int32_t j);

private:
    std::int32_t* tree_;  // Fenwick tree of 1s for the slots not yet taken
    std::int32_t size_;
    std::int32_t top_;    // highest power of two not above size_
};

// write_shuffled_map_list with the seed taken from `seed` instead of the clock,
// right after the output map list has been opened.
void write_map_files(const map_entry* head, std::int32_t count, const char* output_path,
                     const char* config_path, std::uint32_t (*seed)());
