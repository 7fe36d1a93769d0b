// The vector operations on 64-bit words, eight bytes or four 16-bit sums at
// a time, for any processor of either byte order. Every test is exact in
// each byte or sum: no carry or borrow crosses into its neighbour.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace simd {

struct swar_bytes {
    static constexpr std::string_view name = "swar";

    static constexpr int block_size = 8;
    // The block's bytes with the first in the lowest bits, in either order.
    using block = std::uint64_t;
    // The high bit of each byte of a block that matched.
    using hits = std::uint64_t;

    static constexpr std::uint64_t ones = 0x0101010101010101U;
    static constexpr std::uint64_t highs = 0x80 * ones;

    [[gnu::always_inline]] static block load(const char* p)
    {
        std::uint64_t word;
        __builtin_memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        return word;
    }

    [[gnu::always_inline]] static void store(char* p, block bytes)
    {
        if constexpr (std::endian::native == std::endian::big)
            bytes = __builtin_bswap64(bytes);
        __builtin_memcpy(p, &bytes, sizeof bytes);
    }

    // A byte is zero exactly when adding 0x7f to its low seven bits leaves
    // its high bit clear and it had none of its own.
    [[gnu::always_inline]] static hits equal(block bytes, char value)
    {
        std::uint64_t other = bytes ^ (static_cast<unsigned char>(value) * ones);
        return ~(((other & ~highs) + ~highs) | other) & highs;
    }

    // Bytes below `limit`, which is 1 to 128: the high bit clear, and the low
    // seven bits too few to reach it when 128 - limit is added.
    [[gnu::always_inline]] static hits below(block bytes, unsigned char limit)
    {
        return ~(((bytes & ~highs) + (0x80 - limit) * ones) | bytes) & highs;
    }

    [[gnu::always_inline]] static block flip(block bytes, char mask)
    {
        return bytes ^ (static_cast<unsigned char>(mask) * ones);
    }

    [[gnu::always_inline]] static hits either(hits a, hits b) { return a | b; }
    [[gnu::always_inline]] static bool any(hits found) { return found != 0; }
    [[gnu::always_inline]] static int first(hits found) { return std::countr_zero(found) / 8; }

    // One bit per byte, the first byte's lowest: the multiplication moves
    // byte k's high bit to bit 56 + k, and no other of its sums reaches the
    // top byte.
    [[gnu::always_inline]] static std::uint32_t bits(hits found)
    {
        return static_cast<std::uint32_t>((found * 0x0002040810204081U) >> 56);
    }
};

struct swar_sums {
    static constexpr std::string_view name = "swar";

    static constexpr std::uint64_t highs = 0x8000800080008000U;

    [[gnu::always_inline]] static std::uint64_t load(const std::int16_t* sums, int word)
    {
        std::uint64_t four;
        __builtin_memcpy(&four, sums + 4 * std::ptrdiff_t{word}, sizeof four);
        return four;
    }

    [[gnu::always_inline]] static void store(std::int16_t* sums, int word, std::uint64_t four)
    {
        __builtin_memcpy(sums + 4 * std::ptrdiff_t{word}, &four, sizeof four);
    }

    // The last of 32 sums that is not above j, where the sums never fall
    // and the first is not above j: one less than the count of such sums,
    // which each 64-bit word gives whatever its byte order. The low 15 bits
    // of each sum are compared with j's by the borrow of their difference,
    // which cannot cross into the next sum; j's sign, which each of the
    // picker's calls keeps, says how a sum's own sign decides the rest: a
    // sum of the other sign is below a j that is not negative, and above one
    // that is.
    [[gnu::always_inline]] static int last_not_past(const std::int16_t* sums, std::int16_t j)
    {
        std::uint64_t js = (static_cast<std::uint16_t>(j) | 0x8000U) * 0x0001000100010001U;
        std::uint64_t counts = 0;
        if (j < 0)
            for (int word = 0; word < 8; ++word) {
                std::uint64_t four = load(sums, word);
                counts += ((js - (four & ~highs)) & four & highs) >> 15;
            }
        else
            for (int word = 0; word < 8; ++word) {
                std::uint64_t four = load(sums, word);
                counts += (((js - (four & ~highs)) | four) & highs) >> 15;
            }
        return static_cast<int>((counts * 0x0001000100010001U) >> 48) - 1;
    }

    // Each sum less minus's and then plus plus's, which are 0 or 1. With
    // each sign bit flipped, a sum that stays within the signed range never
    // wraps, so no borrow or carry reaches the next sum.
    [[gnu::always_inline]] static void step(std::int16_t* sums, const std::int16_t* minus, const std::int16_t* plus)
    {
        for (int word = 0; word < 8; ++word)
            store(sums, word, (((load(sums, word) ^ highs) - load(minus, word)) + load(plus, word)) ^ highs);
    }

    [[gnu::always_inline]] static void step(std::int16_t* sums, const std::int16_t* minus)
    {
        for (int word = 0; word < 8; ++word)
            store(sums, word, ((load(sums, word) ^ highs) - load(minus, word)) ^ highs);
    }

    [[gnu::always_inline]] static void add(std::int16_t* sums, const std::int16_t* plus)
    {
        for (int word = 0; word < 8; ++word)
            store(sums, word, ((load(sums, word) ^ highs) + load(plus, word)) ^ highs);
    }
};

// Bit positions of the set bits of each byte value, lowest first: the
// table of the word's bit select below.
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

// The j-th set bit found by sums of the word's bytes, in one register, as
// the baseline instruction set has no population count.
struct swar_select {
    static constexpr std::string_view name = "swar";
    static constexpr byte_bits set_bits{};

    [[gnu::always_inline]] static int bit(std::uint64_t word, int j)
    {
        constexpr std::uint64_t ones = 0x0101010101010101U;
        constexpr std::uint64_t highs = 0x80 * ones;
        std::uint64_t counts = word - ((word >> 1) & 0x5555555555555555U);
        counts = (counts & 0x3333333333333333U) + ((counts >> 2) & 0x3333333333333333U);
        counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fU;
        std::uint64_t sums = counts * ones;  // byte i: the set bits of bytes 0 to i
        // Each byte's sum is at most 64, so this compares all eight with
        // j + 1 at once: the first byte whose sum passes j holds the bit.
        std::uint64_t passed = ((sums | highs) - ones * static_cast<std::uint64_t>(j + 1)) & highs;
        int byte = std::countr_zero(passed) / 8;
        j -= static_cast<int>(((sums << 8) >> (8 * byte)) & 0xff);  // the bytes below
        return 8 * byte + set_bits.at[(word >> (8 * byte)) & 0xff][j];
    }
};

}  // namespace simd
