#include "shuffle_order.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(MAPSHUFFLE_PORTABLE)
#include <emmintrin.h>
#endif

namespace {

// A span of the window's size: 512 words, 64 blocks and 8 groups.
constexpr std::int32_t slots_per_span = slot_picker::window;

std::size_t span_count(std::int32_t count)
{
    return (static_cast<std::size_t>(count) + slots_per_span - 1) / slots_per_span;
}

// One of eight counts of set bits, each kept as the sum of the counts below
// it, so that finding item j needs no sums first: which count holds item j
// (from 0, counted up from the first count), and j's index inside it. That
// count goes down by one, as the item is taken, so the sums above it do.
struct lane_pick {
    int lane;
    std::int32_t rest;
};

#if defined(__SSE2__) && !defined(MAPSHUFFLE_PORTABLE)
// The eight sums are compared with j in one register, with no branch on the
// data, which would be mispredicted on every other pick. The sums are read
// and written as one 16-byte block, since the next pick reads back what this
// one stores, and the processor forwards a store to a load of the same width
// but not to a wider one. Every sum stays below 32768, as the counts below
// the last one of a span hold at most 28672 slots.
alignas(16) constexpr std::uint16_t lanes_above[8][8] = {
    {0, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0},
};

[[gnu::always_inline]] inline lane_pick take_from(slot_counts& counts, std::int32_t j)
{
    auto* block = reinterpret_cast<__m128i*>(counts.lane);
    __m128i sums = _mm_load_si128(block);
    // The sums past j are the last lanes, as the sums only grow; the one
    // below the first of them holds the item. A bit past the mask stands for
    // a ninth sum past every j.
    __m128i past = _mm_cmpgt_epi16(sums, _mm_set1_epi16(static_cast<short>(j)));
    int lane = std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(past)) | 0x10000U) / 2 - 1;
    alignas(16) std::uint16_t below[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(below), sums);
    _mm_store_si128(block, _mm_sub_epi16(sums, _mm_load_si128(reinterpret_cast<const __m128i*>(lanes_above[lane]))));
    return {lane, j - below[lane]};
}

void count_in(slot_counts& counts, int lane)
{
    auto* block = reinterpret_cast<__m128i*>(counts.lane);
    _mm_store_si128(block, _mm_add_epi16(_mm_load_si128(block),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(lanes_above[lane]))));
}
#else
lane_pick take_from(slot_counts& counts, std::int32_t j)
{
    int lane = 7;
    while (counts.lane[lane] > j)
        --lane;
    for (int above = lane + 1; above < 8; ++above)
        --counts.lane[above];
    return {lane, j - counts.lane[lane]};
}

void count_in(slot_counts& counts, int lane)
{
    for (int above = lane + 1; above < 8; ++above)
        ++counts.lane[above];
}
#endif

// Bit positions of the set bits of each byte value, lowest first.
struct byte_bits {
    std::uint8_t at[256][8]{};
    constexpr byte_bits()
    {
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0, n = 0; bit < 8; ++bit)
                if (byte >> bit & 1)
                    at[byte][n++] = static_cast<std::uint8_t>(bit);
    }
};
constexpr byte_bits set_bits;

// Index of the j-th set bit (from 0) of `word`, which has more than j. Bit
// counts are summed per byte in one register, as the baseline instruction
// set has no population count.
int select_bit(std::uint64_t word, int j)
{
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t highs = 0x8080808080808080U;
    std::uint64_t counts = word - ((word >> 1) & 0x5555555555555555U);
    counts = (counts & 0x3333333333333333U) + ((counts >> 2) & 0x3333333333333333U);
    counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fU;
    std::uint64_t sums = counts * ones;  // byte i: the set bits of bytes 0 to i
    // Each byte's sum is at most 64, so this compares all eight with j + 1
    // at once: the first byte whose sum passes j holds the bit.
    std::uint64_t passed = ((sums | highs) - ones * static_cast<std::uint64_t>(j + 1)) & highs;
    int byte = std::countr_zero(passed) / 8;
    j -= static_cast<int>(((sums << 8) >> (8 * byte)) & 0xff);  // the bytes below
    return 8 * byte + set_bits.at[(word >> (8 * byte)) & 0xff][j];
}

}  // namespace

std::size_t slot_picker::storage_size(std::int32_t count)
{
    // Per span: 512 words of bits, 64 + 8 + 1 blocks of eight counts, and
    // its own count.
    return span_count(count) * (512 * sizeof(std::uint64_t) + 73 * sizeof(slot_counts) + sizeof(std::int32_t));
}

slot_picker::slot_picker(std::int32_t count, void* storage) : count_(count)
{
    std::size_t spans = span_count(count);
    std::memset(storage, 0, storage_size(count));
    bits_ = static_cast<std::uint64_t*>(storage);
    word_counts_ = reinterpret_cast<slot_counts*>(bits_ + 512 * spans);
    block_counts_ = word_counts_ + 64 * spans;
    group_counts_ = block_counts_ + 8 * spans;
    span_counts_ = reinterpret_cast<std::int32_t*>(group_counts_ + spans);
    while (frontier_ < count_ && live_ < window) {
        add(frontier_++);
        ++live_;
    }
}

void slot_picker::add(std::int32_t slot)
{
    auto at = static_cast<std::uint32_t>(slot);  // shifts, where a signed slot would need rounding
    bits_[at / 64] |= std::uint64_t{1} << (at % 64);
    count_in(word_counts_[at / 512], static_cast<int>(at / 64 % 8));
    count_in(block_counts_[at / 4096], static_cast<int>(at / 512 % 8));
    count_in(group_counts_[at / slots_per_span], static_cast<int>(at / 4096 % 8));
    ++span_counts_[at / slots_per_span];
}

std::int32_t slot_picker::take(std::int32_t j)
{
    // Count down from the top of the window to the span that holds the j-th
    // slot from the bottom, the k-th from the top; then up inside it.
    std::int32_t k = live_ - 1 - j;
    std::int32_t span = (frontier_ - 1) / slots_per_span;
    while (k >= span_counts_[span])
        k -= span_counts_[span--];
    std::int32_t i = span_counts_[span] - 1 - k;
    lane_pick in_span = take_from(group_counts_[span], i);
    std::int32_t group = span * 8 + in_span.lane;
    lane_pick in_group = take_from(block_counts_[group], in_span.rest);
    std::int32_t block = group * 8 + in_group.lane;
    lane_pick in_block = take_from(word_counts_[block], in_group.rest);
    std::int32_t word = block * 8 + in_block.lane;
    int bit = select_bit(bits_[word], in_block.rest);
    bits_[word] &= ~(std::uint64_t{1} << bit);
    --span_counts_[span];
    // The lowest slot above the window takes the place of the one taken.
    if (frontier_ < count_)
        add(frontier_++);
    else
        --live_;
    return word * 64 + bit;
}

shuffle_order::shuffle_order(std::int32_t count, std::uint32_t seed, void* storage)
    : generator_{seed}, picker_(count, storage), remaining_(count)
{
    generator_.draw();
}

std::int32_t shuffle_order::next()
{
    // Below the draw's range, the remainder is the draw itself.
    std::int32_t draw = generator_.draw();
    std::int32_t slot = picker_.take(draw < remaining_ ? draw : draw % remaining_);
    --remaining_;
    return slot;
}
