// The order of a shuffle: for a count of entries and a seed, the slot of
// each output line in turn, as the table of remaining slots, newest entry
// first and shifted down after each pick, gives it. It knows nothing of
// entries, files or memory layout.
#pragma once

#include <cstddef>
#include <cstdint>

// The linear congruential generator whose draws order the output.
struct shuffle_generator {
    std::uint32_t state;

    // 0 to 32767: bits 16 to 30 of the next state.
    int draw()
    {
        state = state * 1103515245U + 12345U;
        return static_cast<int>((state >> 16) & 0x7fff);
    }
};

// Eight counts of set bits side by side, each kept as the sum of the counts
// before it, 16-byte aligned so that a pick can read and write them as one
// block.
struct alignas(16) slot_counts {
    std::uint16_t lane[8];
};

// The remaining slots of the entry table in their initial order, with the
// j-th of them found and removed without shifting the slots above it down.
// A draw never exceeds 32767, so only the lowest `window` remaining slots can
// be picked and only they are tracked: a bit per slot, with counts per 64-slot
// word, 512-slot block, 4096-slot group and 32768-slot span. The spans are
// searched from the window's top, where the slots not yet taken lie densest;
// inside a span each level picks one of eight counts, without a branch where
// SSE2 is at hand. What a pick touches stays in the processor's caches at any
// list size.
class slot_picker {
public:
    static constexpr std::int32_t window = 32768;

    // Bytes of the block, aligned as slot_counts, that a picker over `count`
    // slots works in.
    static std::size_t storage_size(std::int32_t count);

    slot_picker(std::int32_t count, void* storage);

    // Removes the j-th remaining slot (from 0) and returns its index; j is
    // below `window` and below the number of remaining slots.
    std::int32_t take(std::int32_t j);

private:
    void add(std::int32_t slot);

    std::uint64_t* bits_;        // a set bit for each slot in the window
    slot_counts* word_counts_;   // set bits of each word, for each block
    slot_counts* block_counts_;  // of each block (8 words), for each group
    slot_counts* group_counts_;  // of each group (64 words), for each span
    std::int32_t* span_counts_;  // of each span (512 words)
    std::int32_t count_;
    std::int32_t frontier_ = 0;  // slots from here up are not yet in the window
    std::int32_t live_ = 0;      // slots in the window
};

// The order itself: the generator seeded and one draw discarded, then one
// draw per line, its remainder by the number of slots left picking the slot.
class shuffle_order {
public:
    // Bytes of the block, aligned as slot_counts, that the order over
    // `count` slots works in.
    static std::size_t storage_size(std::int32_t count) { return slot_picker::storage_size(count); }
    static constexpr std::size_t storage_alignment = alignof(slot_counts);

    shuffle_order(std::int32_t count, std::uint32_t seed, void* storage);

    // The slot of the next output line; asked at most `count` times.
    std::int32_t next();

private:
    shuffle_generator generator_;
    slot_picker picker_;
    std::int32_t remaining_;
};
