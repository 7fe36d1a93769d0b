// The writer's parts, apart from the clock, so that a test can supply the seed.
#pragma once

#include "map_list.hpp"

#include <cstddef>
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
// above it down. A bit per slot and a Fenwick tree over the bit counts of
// 64-slot words keep the whole structure a few hundred kilobytes at ten
// million entries, so the picks run from the processor's caches.
class slot_picker {
public:
    // Bytes of the 8-byte aligned block a picker over `count` slots works in.
    static std::size_t storage_size(std::int32_t count);

    slot_picker(std::int32_t count, void* storage);

    // Removes the j-th remaining slot (from 0) and returns its index.
    std::int32_t take(std::int32_t j);

private:
    std::uint64_t* bits_;  // a set bit for each slot not yet taken
    std::int32_t* tree_;   // Fenwick tree of the set bits per word
    std::int32_t words_;
    std::int32_t top_;     // highest power of two not above words_
};

// write_shuffled_map_list with the seed taken from `seed` instead of the clock,
// right after the output map list has been opened.
void write_map_files(const map_entry* head, std::int32_t count, const char* output_path,
                     const char* config_path, std::uint32_t (*seed)());
