// The vector operations with SSE2, which every x86-64 processor has, and
// the picker's rows with AVX2 and its bit select with BMI2, which the
// processor is asked for before they run.
#pragma once

#include "simd/processor.hpp"

#include <bit>
#include <cstdint>
#include <immintrin.h>
#include <string_view>

namespace simd {

struct sse2_bytes {
    static constexpr std::string_view name = "sse2";

    static constexpr int block_size = 16;
    using block = __m128i;
    using hits = __m128i;  // each byte of a block that matched all ones

    [[gnu::always_inline]] static block load(const char* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    [[gnu::always_inline]] static void store(char* p, block bytes)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
    }

    [[gnu::always_inline]] static hits equal(block bytes, char value)
    {
        return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(value));
    }

    // Bytes below `limit`, which is 1 to 128 as for every byte set (this form
    // would take up to 255): those that the unsigned minimum with limit - 1
    // leaves as they are.
    [[gnu::always_inline]] static hits below(block bytes, unsigned char limit)
    {
        return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(limit - 1))), bytes);
    }

    [[gnu::always_inline]] static block flip(block bytes, char mask)
    {
        return _mm_xor_si128(bytes, _mm_set1_epi8(mask));
    }

    [[gnu::always_inline]] static hits either(hits a, hits b) { return _mm_or_si128(a, b); }
    [[gnu::always_inline]] static std::uint32_t bits(hits found)
    {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
    }
    [[gnu::always_inline]] static bool any(hits found) { return bits(found) != 0; }
    [[gnu::always_inline]] static int first(hits found) { return std::countr_zero(bits(found)); }
};

// The 32 sums of a row as four 16-byte registers. Each register is read and
// written whole, since the next pick reads back what this one stores, and
// the processor forwards a store to a load of the same width but not to a
// wider one.
struct sse2_sums {
    static constexpr std::string_view name = "sse2";

    [[gnu::always_inline]] static int last_not_past(const std::int16_t* sums, std::int16_t j)
    {
        const auto* row = reinterpret_cast<const __m128i*>(sums);
        const __m128i js = _mm_set1_epi16(j);
        std::uint64_t past = 0;
        for (int r = 0; r < 4; ++r)
            past |=
                std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(_mm_load_si128(row + r), js)))}
                << (16 * r);
        // Two bits a sum. The sums past j are the last ones, as the sums
        // never fall, and never the first; a bit past the mask stands for a
        // 33rd sum past every j.
        return std::countr_zero((past >> 2) | (std::uint64_t{1} << 62)) / 2;
    }

    [[gnu::always_inline]] static void step(std::int16_t* sums, const std::int16_t* minus, const std::int16_t* plus)
    {
        auto* row = reinterpret_cast<__m128i*>(sums);
        const auto* less = reinterpret_cast<const __m128i*>(minus);
        const auto* more = reinterpret_cast<const __m128i*>(plus);
        for (int r = 0; r < 4; ++r)
            _mm_store_si128(row + r, _mm_add_epi16(_mm_sub_epi16(_mm_load_si128(row + r), _mm_load_si128(less + r)),
                                                   _mm_load_si128(more + r)));
    }

    [[gnu::always_inline]] static void step(std::int16_t* sums, const std::int16_t* minus)
    {
        auto* row = reinterpret_cast<__m128i*>(sums);
        const auto* less = reinterpret_cast<const __m128i*>(minus);
        for (int r = 0; r < 4; ++r)
            _mm_store_si128(row + r, _mm_sub_epi16(_mm_load_si128(row + r), _mm_load_si128(less + r)));
    }

    [[gnu::always_inline]] static void add(std::int16_t* sums, const std::int16_t* plus)
    {
        auto* row = reinterpret_cast<__m128i*>(sums);
        const auto* more = reinterpret_cast<const __m128i*>(plus);
        for (int r = 0; r < 4; ++r)
            _mm_store_si128(row + r, _mm_add_epi16(_mm_load_si128(row + r), _mm_load_si128(more + r)));
    }
};

// The same with two 32-byte registers: half the loads, compares, masks and
// stores. Inlined only into code built for AVX2, which runs only where the
// processor has it.
struct avx2_sums {
    static constexpr std::string_view name = "avx2";
    static bool available() { return read_processor().avx2; }

    [[gnu::target("avx2")]] static inline int last_not_past(const std::int16_t* sums, std::int16_t j)
    {
        const auto* row = reinterpret_cast<const __m256i*>(sums);
        const __m256i js = _mm256_set1_epi16(j);
        std::uint64_t past = 0;
        for (int r = 0; r < 2; ++r)
            past |= std::uint64_t{static_cast<unsigned>(
                        _mm256_movemask_epi8(_mm256_cmpgt_epi16(_mm256_load_si256(row + r), js)))}
                    << (32 * r);
        return std::countr_zero((past >> 2) | (std::uint64_t{1} << 62)) / 2;
    }

    [[gnu::target("avx2")]] static inline void step(std::int16_t* sums, const std::int16_t* minus,
                                                    const std::int16_t* plus)
    {
        auto* row = reinterpret_cast<__m256i*>(sums);
        const auto* less = reinterpret_cast<const __m256i*>(minus);
        const auto* more = reinterpret_cast<const __m256i*>(plus);
        for (int r = 0; r < 2; ++r)
            _mm256_store_si256(
                row + r, _mm256_add_epi16(_mm256_sub_epi16(_mm256_load_si256(row + r), _mm256_load_si256(less + r)),
                                          _mm256_load_si256(more + r)));
    }

    [[gnu::target("avx2")]] static inline void step(std::int16_t* sums, const std::int16_t* minus)
    {
        auto* row = reinterpret_cast<__m256i*>(sums);
        const auto* less = reinterpret_cast<const __m256i*>(minus);
        for (int r = 0; r < 2; ++r)
            _mm256_store_si256(row + r, _mm256_sub_epi16(_mm256_load_si256(row + r), _mm256_load_si256(less + r)));
    }

    [[gnu::target("avx2")]] static inline void add(std::int16_t* sums, const std::int16_t* plus)
    {
        auto* row = reinterpret_cast<__m256i*>(sums);
        const auto* more = reinterpret_cast<const __m256i*>(plus);
        for (int r = 0; r < 2; ++r)
            _mm256_store_si256(row + r, _mm256_add_epi16(_mm256_load_si256(row + r), _mm256_load_si256(more + r)));
    }
};

// The j-th set bit in two instructions: deposit a single bit at the j-th set
// bit's place, then find it.
struct bmi2_select {
    static constexpr std::string_view name = "bmi2";
    static bool available()
    {
        processor facts = read_processor();
        return facts.bmi1 && facts.bmi2;
    }

    [[gnu::target("bmi,bmi2")]] static inline int bit(std::uint64_t word, int j)
    {
        return static_cast<int>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << j, word)));
    }
};

}  // namespace simd
