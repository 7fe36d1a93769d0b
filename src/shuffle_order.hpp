// The order of a shuffle: for a count of entries and a seed, the slot of
// each output line in turn, as the table of remaining slots, newest entry
// first and shifted down after each pick, gives it. It knows nothing of
// entries, files or memory layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// 32 sums side by side, 32-byte aligned so that a pick reads and writes them
// as whole rows of 16 or 32 bytes: for each of 32 neighbouring parts, the
// live positions in the parts before it.
struct alignas(32) sum_row {
    std::int16_t sum[32];
};

// How a pick finds the j-th set bit of a 64-bit word: by sums of its bytes,
// which any processor runs, or with the bit-deposit instruction (BMI2), in
// which case its sums are taken in AVX2's 32-byte rows.
enum class bit_select { byte_sums, deposit };

// The faster of the two on this processor: deposit where BMI2 and AVX2 are
// present and deposit is not run in microcode.
bit_select fastest_bit_select();

// The faster of the two on a processor with BMI1 and BMI2, as cpuid names
// its vendor (leaf 0) and gives its signature (leaf 1, eax).
bit_select bit_select_for_bmi2(std::string_view vendor, std::uint32_t signature);

// The remaining slots of the entry table in their initial order, with the
// j-th of them found and removed without shifting the slots above it down.
//
// A draw never exceeds 32767, so only the lowest `window` remaining slots can
// be picked and only they are tracked, each at a position: positions follow
// the slots' order, a slot that enters the window takes the next free one,
// and when all `positions` are used the live ones move down to the first
// (which keeps their order). Over the positions lie a bit per position, and
// for each 64-position word and each 2048-position block the number of live
// positions below it, eight or sixteen such sums to a 16- or 32-byte row, so
// a pick compares j with them with no branch and reads and writes each row
// whole. The sums and bits fit in the processor's first-level cache; the
// table of the positions' slots does not.
class slot_picker {
public:
    static constexpr std::int32_t window = 32768;
    static constexpr std::int32_t positions = 2 * window;

    // Bytes of the block, aligned to storage_alignment, that a picker over
    // `count` slots works in; 0 for no slots.
    static std::size_t storage_size(std::int32_t count);
    static constexpr std::size_t storage_alignment = alignof(sum_row);

    // `select` must be byte_sums or what fastest_bit_select() gives.
    slot_picker(std::int32_t count, void* storage, bit_select select = fastest_bit_select());

    // Removes the j-th remaining slot (from 0) and returns the position it
    // held; j is below `window` and below the number of remaining slots. The
    // slot's index is read from the position with slot_at, before the next
    // take, which may give the position to another slot.
    std::int32_t take(std::int32_t j);

    [[nodiscard]] std::int32_t slot_at(std::int32_t position) const { return slots_[position]; }

private:
    template <bit_select select> std::int32_t take_with(std::int32_t j);
    std::int32_t take_by_deposit(std::int32_t j);
    // Out of line like take_by_deposit, so that take is small enough to be
    // inlined where the order picks.
    [[gnu::noinline]] std::int32_t take_by_sums(std::int32_t j);
    void settle(std::int32_t live);
    // Every position used: the live ones move down to the first, in order.
    void move_live_down();

    sum_row* block_sums_;  // of the 32 blocks, less 32768 so that they fit 16 bits
    sum_row* word_sums_;   // of the 32 words of each block
    std::uint64_t* bits_;  // a set bit for each live position
    std::int32_t* slots_;  // the slot at each position
    std::int32_t count_;
    std::int32_t frontier_ = 0;  // slots from here up are not yet in the window
    std::int32_t used_ = 0;      // positions from here up are free
    bit_select select_;
};

// The order itself: the generator seeded and one draw discarded, then one
// draw per line, its remainder by the number of slots left picking the slot.
class shuffle_order {
public:
    // Bytes of the block, aligned to storage_alignment, that the order over
    // `count` slots works in.
    static std::size_t storage_size(std::int32_t count) { return slot_picker::storage_size(count); }
    static constexpr std::size_t storage_alignment = slot_picker::storage_alignment;

    shuffle_order(std::int32_t count, std::uint32_t seed, void* storage, bit_select select = fastest_bit_select());

    // The slot of the next output line; asked at most `count` times.
    std::int32_t next();

private:
    std::int32_t take_next();

    shuffle_generator generator_;
    slot_picker picker_;
    std::int32_t remaining_;
    // Each pick is made one call ahead, so that the position's slot, which is
    // seldom still cached while lines are written, is read a line later.
    std::int32_t taken_ = 0;
};
