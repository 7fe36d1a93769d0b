#include "shuffle_order.hpp"

#include "simd/simd.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {

constexpr std::int32_t words = slot_picker::positions / 64;
constexpr std::int32_t blocks = slot_picker::positions / 2048;  // of 32 words each
constexpr std::int32_t block_bias = 32768;  // the block sums reach 63488, past the 16 bits' signed range

// Which of 32 sums of the counts below holds item j (from 0): the last sum
// not past j, and j's index inside its count.
struct lane_pick {
    int lane;
    std::int32_t rest;
};

// Row `lane` adds one to each sum above `lane`; row 32 adds nothing.
struct sum_steps {
    sum_row above[33]{};
    constexpr sum_steps()
    {
        for (int lane = 0; lane <= 32; ++lane)
            for (int i = 0; i < 32; ++i)
                above[lane].sum[i] = i > lane ? 1 : 0;
    }
};
constexpr sum_steps steps;

// The 32 sums are compared with j at once, with no branch on the data,
// which would be mispredicted on every other pick. The taken item's count
// goes down by one, so the sums above it do, and with them go up those above
// `entering` where a slot may enter (32 for none): one store where two in a
// row would each wait for the other.
template <class sums>
[[gnu::always_inline]] inline lane_pick take_from(sum_row& row, std::int32_t j, const int* entering)
{
    int lane = sums::last_not_past(row.sum, static_cast<std::int16_t>(j));
    std::int32_t below = row.sum[lane];
    if (entering)
        sums::step(row.sum, steps.above[lane].sum, steps.above[*entering].sum);
    else
        sums::step(row.sum, steps.above[lane].sum);
    return {lane, j - below};
}

template <class sums> [[gnu::always_inline]] inline void count_in(sum_row& row, int lane)
{
    sums::add(row.sum, steps.above[lane].sum);
}

// The sums' rows as a pick takes them on its path: the build's own, or on
// the deposit path, where the processor has AVX2, 32-byte ones.
template <bit_select select>
using sum_rows = std::conditional_t<select == bit_select::deposit, simd::deposit_sums, simd::sums>;

}  // namespace

std::size_t slot_picker::storage_size(std::int32_t count)
{
    // The sums of the blocks and of their words, the bits, and a slot for
    // each position that is ever used.
    if (count <= 0)
        return 0;
    return (1 + blocks) * sizeof(sum_row) + words * sizeof(std::uint64_t) +
           static_cast<std::size_t>(std::min(count, positions)) * sizeof(std::int32_t);
}

slot_picker::slot_picker(std::int32_t count, void* storage, bit_select select)
    : block_sums_(static_cast<sum_row*>(storage)),
      word_sums_(block_sums_ + 1),
      bits_(reinterpret_cast<std::uint64_t*>(word_sums_ + blocks)),
      slots_(reinterpret_cast<std::int32_t*>(bits_ + words)),
      count_(count),
      select_(select)
{
    frontier_ = std::min(count, window);
    for (std::int32_t slot = 0; slot < frontier_; ++slot)
        slots_[slot] = slot;
    settle(frontier_);
}

void slot_picker::settle(std::int32_t live)
{
    // The first `live` positions are live and no other: all bits below set,
    // and each sum the smaller of `live` and the positions below it.
    std::memset(bits_, 0, words * sizeof(std::uint64_t));
    std::fill_n(bits_, live / 64, ~std::uint64_t{0});
    if (live % 64)
        bits_[live / 64] = (std::uint64_t{1} << (live % 64)) - 1;
    for (std::int32_t block = 0; block < blocks; ++block) {
        block_sums_->sum[block] = static_cast<std::int16_t>(std::min(live, 2048 * block) - block_bias);
        std::int32_t in_block = std::clamp(live - 2048 * block, 0, 2048);
        for (std::int32_t word = 0; word < 32; ++word)
            word_sums_[block].sum[word] = static_cast<std::int16_t>(std::min(in_block, 64 * word));
    }
    used_ = live;
}

void slot_picker::move_live_down()
{
    // Once every 32768 picks, out of the picks' own code, which both ways of
    // finding a bit inline.
    std::int32_t moved = 0;
    for (std::int32_t word = 0; word < words; ++word)
        for (std::uint64_t bits = bits_[word]; bits; bits &= bits - 1)
            slots_[moved++] = slots_[64 * word + std::countr_zero(bits)];
    settle(moved);
}

template <bit_select select> [[gnu::always_inline]] inline std::int32_t slot_picker::take_with(std::int32_t j)
{
    bool entering = frontier_ < count_;
    if (entering && used_ == positions)
        move_live_down();
    auto at = static_cast<std::uint32_t>(used_);  // where the entering slot goes
    int entering_block = entering ? static_cast<int>(at / 2048) : 32;
    lane_pick in_window = take_from<sum_rows<select>>(*block_sums_, j - block_bias, &entering_block);
    std::int32_t block = in_window.lane;
    lane_pick in_block = take_from<sum_rows<select>>(word_sums_[block], in_window.rest, nullptr);
    std::int32_t word = 32 * block + in_block.lane;
    int bit = select == bit_select::deposit ? simd::deposit_select::bit(bits_[word], in_block.rest)
                                            : simd::sums_select::bit(bits_[word], in_block.rest);
    bits_[word] &= ~(std::uint64_t{1} << bit);
    std::int32_t position = 64 * word + bit;
    __builtin_prefetch(slots_ + position);
    // The lowest slot above the window takes the place of the one taken.
    if (entering) {
        slots_[at] = frontier_++;
        bits_[at / 64] |= std::uint64_t{1} << (at % 64);
        count_in<sum_rows<select>>(word_sums_[at / 2048], static_cast<int>(at / 64 % 32));
        ++used_;
    }
    return position;
}

bit_select bit_select_for_bmi2(std::string_view vendor, std::uint32_t signature)
{
    unsigned family = (signature >> 8) & 0xf;
    if (family == 0xf)
        family += (signature >> 20) & 0xff;
    // AMD's processors before Zen 3 (family 19h) run pdep in microcode, in
    // up to hundreds of cycles, far slower than the byte sums.
    bool amd = vendor == "AuthenticAMD" || vendor == "HygonGenuine";
    return amd && family < 0x19 ? bit_select::byte_sums : bit_select::deposit;
}

bit_select fastest_bit_select()
{
    // The deposit path also takes its sums in AVX2's rows.
    simd::processor facts = simd::read_processor();
    if (!facts.bmi1 || !facts.bmi2 || !facts.avx2)
        return bit_select::byte_sums;
    return bit_select_for_bmi2(facts.vendor_name(), facts.signature);
}

MAPSHUFFLE_DEPOSIT_TARGET std::int32_t slot_picker::take_by_deposit(std::int32_t j)
{
    return take_with<bit_select::deposit>(j);
}

std::int32_t slot_picker::take_by_sums(std::int32_t j)
{
    return take_with<bit_select::byte_sums>(j);
}

std::int32_t slot_picker::take(std::int32_t j)
{
    return select_ == bit_select::deposit ? take_by_deposit(j) : take_by_sums(j);
}

[[gnu::always_inline]] inline std::int32_t shuffle_order::take_next()
{
    // Below the draw's range, the remainder is the draw itself.
    std::int32_t draw = generator_.draw();
    return picker_.take(draw < remaining_ ? draw : draw % remaining_);
}

shuffle_order::shuffle_order(std::int32_t count, std::uint32_t seed, void* storage, bit_select select)
    : generator_{seed}, picker_(count, storage, select), remaining_(count)
{
    generator_.draw();
    if (remaining_ > 0)
        taken_ = take_next();
}

std::int32_t shuffle_order::next()
{
    // The slot is read before the next pick may give its position away.
    std::int32_t slot = picker_.slot_at(taken_);
    if (--remaining_ > 0)
        taken_ = take_next();
    return slot;
}
