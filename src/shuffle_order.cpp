#include "shuffle_order.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && !defined(MAPSHUFFLE_PORTABLE)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#if defined(__SSE2__) && !defined(MAPSHUFFLE_PORTABLE)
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

// The 32 sums, four 16-byte rows, are compared with j at once, with no
// branch on the data, which would be mispredicted on every other pick. Each
// row is read and written whole, since the next pick reads back what this one
// stores, and the processor forwards a store to a load of the same width but
// not to a wider one. The taken item's count goes down by one, so the sums
// above it do, and with them go up those above `entering`, where a slot
// enters (32 for none): one store where two in a row would each wait for the
// other.
[[gnu::always_inline]] inline lane_pick take_from(sum_row& sums, std::int32_t j, int entering)
{
    auto* row = reinterpret_cast<__m128i*>(sums.sum);
    const __m128i js = _mm_set1_epi16(static_cast<short>(j));
    __m128i rows[4];
    std::uint64_t past = 0;
    for (int r = 0; r < 4; ++r) {
        rows[r] = _mm_load_si128(row + r);
        past |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(rows[r], js)))} << (16 * r);
    }
    // The sums past j are the last ones, as the sums only grow, and never the
    // first, which counts nothing. A bit past the mask stands for a 33rd sum
    // past every j.
    int lane = std::countr_zero((past >> 2) | (std::uint64_t{1} << 62)) / 2;
    std::int32_t below = sums.sum[lane];
    const auto* minus = reinterpret_cast<const __m128i*>(steps.above[lane].sum);
    const auto* plus = reinterpret_cast<const __m128i*>(steps.above[entering].sum);
    for (int r = 0; r < 4; ++r)
        _mm_store_si128(row + r,
                        _mm_add_epi16(_mm_sub_epi16(rows[r], _mm_load_si128(minus + r)), _mm_load_si128(plus + r)));
    return {lane, j - below};
}

void count_in(sum_row& sums, int lane)
{
    auto* row = reinterpret_cast<__m128i*>(sums.sum);
    const auto* plus = reinterpret_cast<const __m128i*>(steps.above[lane].sum);
    for (int r = 0; r < 4; ++r)
        _mm_store_si128(row + r, _mm_add_epi16(_mm_load_si128(row + r), _mm_load_si128(plus + r)));
}
#else
void count_in(sum_row& sums, int lane)
{
    for (int i = lane + 1; i < 32; ++i)
        ++sums.sum[i];
}

lane_pick take_from(sum_row& sums, std::int32_t j, int entering)
{
    int lane = 31;
    while (sums.sum[lane] > j)
        --lane;
    std::int32_t below = sums.sum[lane];
    for (int i = lane + 1; i < 32; ++i)
        --sums.sum[i];
    count_in(sums, entering);
    return {lane, j - below};
}
#endif

// The sums' rows as a pick takes them on its path: 16-byte rows, or on the
// deposit path, where the processor has AVX2, 32-byte ones.
template <bit_select select> struct sum_rows {
    static lane_pick take(sum_row& sums, std::int32_t j, int entering) { return take_from(sums, j, entering); }
    static void count(sum_row& sums, int lane) { count_in(sums, lane); }
};

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
template <> struct sum_rows<bit_select::deposit> {
    // Half the loads, compares, masks and stores of 16-byte rows.
    [[gnu::target("avx2")]] static lane_pick take(sum_row& sums, std::int32_t j, int entering)
    {
        auto* row = reinterpret_cast<__m256i*>(sums.sum);
        const __m256i js = _mm256_set1_epi16(static_cast<short>(j));
        __m256i rows[2];
        std::uint64_t past = 0;
        for (int r = 0; r < 2; ++r) {
            rows[r] = _mm256_load_si256(row + r);
            past |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(rows[r], js)))}
                    << (32 * r);
        }
        int lane = std::countr_zero((past >> 2) | (std::uint64_t{1} << 62)) / 2;
        std::int32_t below = sums.sum[lane];
        const auto* minus = reinterpret_cast<const __m256i*>(steps.above[lane].sum);
        const auto* plus = reinterpret_cast<const __m256i*>(steps.above[entering].sum);
        for (int r = 0; r < 2; ++r)
            _mm256_store_si256(row + r, _mm256_add_epi16(_mm256_sub_epi16(rows[r], _mm256_load_si256(minus + r)),
                                                         _mm256_load_si256(plus + r)));
        return {lane, j - below};
    }

    [[gnu::target("avx2")]] static void count(sum_row& sums, int lane)
    {
        auto* row = reinterpret_cast<__m256i*>(sums.sum);
        const auto* plus = reinterpret_cast<const __m256i*>(steps.above[lane].sum);
        for (int r = 0; r < 2; ++r)
            _mm256_store_si256(row + r, _mm256_add_epi16(_mm256_load_si256(row + r), _mm256_load_si256(plus + r)));
    }
};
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
int select_by_sums(std::uint64_t word, int j)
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

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
// The same bit in two instructions: deposit a single bit at the j-th set
// bit's place, then find it.
[[gnu::target("bmi,bmi2")]] inline int select_by_deposit(std::uint64_t word, int j)
{
    return static_cast<int>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << j, word)));
}
#else
int select_by_deposit(std::uint64_t word, int j)
{
    return select_by_sums(word, j);
}
#endif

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
    lane_pick in_window =
        sum_rows<select>::take(*block_sums_, j - block_bias, entering ? static_cast<int>(at / 2048) : 32);
    std::int32_t block = in_window.lane;
    lane_pick in_block = sum_rows<select>::take(word_sums_[block], in_window.rest, 32);
    std::int32_t word = 32 * block + in_block.lane;
    int bit = select == bit_select::deposit ? select_by_deposit(bits_[word], in_block.rest)
                                            : select_by_sums(bits_[word], in_block.rest);
    bits_[word] &= ~(std::uint64_t{1} << bit);
    std::int32_t position = 64 * word + bit;
    __builtin_prefetch(slots_ + position);
    // The lowest slot above the window takes the place of the one taken.
    if (entering) {
        slots_[at] = frontier_++;
        bits_[at / 64] |= std::uint64_t{1} << (at % 64);
        sum_rows<select>::count(word_sums_[at / 2048], static_cast<int>(at / 64 % 32));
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

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
bit_select fastest_bit_select()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // The deposit path also takes its sums in AVX2's rows, which the system
    // must save with the rest of a thread's state.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & bit_BMI) || !(ebx & bit_BMI2) ||
        !__builtin_cpu_supports("avx2"))
        return bit_select::byte_sums;
    __get_cpuid(0, &eax, &ebx, &ecx, &edx);
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    return bit_select_for_bmi2(std::string_view(vendor, sizeof vendor), eax);
}

[[gnu::target("avx2,bmi,bmi2")]] std::int32_t slot_picker::take_by_deposit(std::int32_t j)
{
    return take_with<bit_select::deposit>(j);
}
#else
bit_select fastest_bit_select()
{
    return bit_select::byte_sums;
}

std::int32_t slot_picker::take_by_deposit(std::int32_t j)
{
    return take_with<bit_select::byte_sums>(j);
}
#endif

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
