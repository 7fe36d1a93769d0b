// The one home of the tool's vector code: the few operations on blocks of
// bytes and on rows of sums that the reader, the grammar, the writer and the
// picker are written over, each in one implementation per instruction set,
// and what the processor has. The build takes SSE2's on x86-64 and the
// word-at-a-time one elsewhere; both give the same results.
//
// A byte set (`bytes`) has:
//   block_size           bytes in a block
//   load(p), store(p, b) a block from and to any address
//   equal(b, c)          the block's bytes that equal c
//   below(b, limit)      the bytes below limit (1 to 128), unsigned
//   flip(b, mask)        the block with the bits of mask flipped in each byte
//   either(h, h)         the bytes in either
//   bits(h)              a bit per byte, the first byte's lowest
//   any(h), first(h)     whether a byte is in h, and the first one's index
// A sum set (`sums`) works on a row of 32 16-bit sums, 32-byte aligned:
//   last_not_past(s, j)  the last sum not above j, where the sums never fall
//                        and the first is not above j
//   step(s, minus, plus) each sum less minus's and plus plus's, modulo 2^16,
//                        where those are 0 or 1; step(s, minus) the same
//                        with no plus
//   add(s, plus)         each sum plus plus's (0 or 1), modulo 2^16
#pragma once

#include "simd/swar.hpp"

#include <cstdint>
#include <string_view>

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
#include "simd/x86.hpp"
#endif

namespace simd {

// A list of implementations, for the tests that check each of them.
template <class... sets> struct implementations {
};

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
using bytes = sse2_bytes;
using sums = sse2_sums;
using byte_sets = implementations<swar_bytes, sse2_bytes>;
using sum_sets = implementations<swar_sums, sse2_sums>;

// The picker's deposit path: AVX2's rows and BMI2's bit select, in code
// built for them, which runs only where the processor has both.
using deposit_sums = avx2_sums;
#define MAPSHUFFLE_DEPOSIT_TARGET [[gnu::target("avx2,bmi,bmi2")]]
[[gnu::target("bmi,bmi2")]] inline int select_bit_by_deposit(std::uint64_t word, int j)
{
    return bmi2_select_bit(word, j);
}
#else
using bytes = swar_bytes;
using sums = swar_sums;
using byte_sets = implementations<swar_bytes>;
using sum_sets = implementations<swar_sums>;

// No deposit instruction: that path is never taken, and these stand in.
using deposit_sums = swar_sums;
#define MAPSHUFFLE_DEPOSIT_TARGET
inline int select_bit_by_deposit(std::uint64_t word, int j)
{
    return swar_select_bit(word, j);
}
#endif

// What the processor says of itself: its vendor's name (cpuid leaf 0),
// signature (leaf 1, eax) and the extensions that the deposit path needs,
// with AVX2's registers saved by the system. All empty where the build has
// no deposit path.
struct processor {
    char vendor[12]{};
    std::uint32_t signature = 0;
    bool bmi1 = false;
    bool bmi2 = false;
    bool avx2 = false;

    [[nodiscard]] std::string_view vendor_name() const { return {vendor, sizeof vendor}; }
};

processor read_processor();

}  // namespace simd
