// Where the line of each slot lies: slot k holds the k-th entry of the list
// from its newest, which is line count - 1 - k of the arena in the order
// stored. The arena holds a run of lines in each of a few chunks, so a
// slot's line is found by arithmetic: its chunk from a table of the chunks
// and of ranges of lines, then its offset, with no table of a pointer per
// entry.
#pragma once

#include "map_list.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

class entry_locator {
public:
    // Bytes of the tables for the list, aligned to storage_alignment.
    static std::size_t storage_size(const map_list& list);
    static constexpr std::size_t storage_alignment = alignof(const void*);

    // Fills the tables in `storage`, of storage_size bytes.
    entry_locator(const map_list& list, void* storage);

    // Where a slot's line is: what to prefetch some picks before the line
    // is needed, which leads to the line without a search.
    struct place {
        const void* chunk;
        const std::uint32_t* offset;  // of the line in the chunk
    };
    [[nodiscard]] place find(std::int32_t slot) const;

    static std::string_view line(place at) { return line_chunk::line_at(at.chunk, at.offset); }

private:
    struct run {
        std::int32_t first;            // its first line, in the order stored
        const line_chunk* chunk;       // which holds it
        const std::uint32_t* offsets;  // the chunk's
    };
    // Lines in ranges of 65536: for each range, the last run that starts at
    // or below its first line, so that a line's run is found in a step or two.
    static constexpr int range_bits = 16;
    static std::size_t range_count(std::int32_t count);

    run* runs_;  // the chunks oldest first, and one that starts past every line
    std::int32_t* first_run_;
    std::int32_t last_;  // the newest line, slot 0
};
