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
// and find_in_blocks() below scans with them for the first of three bytes.
// A sum set (`sums`) works on a row of 32 16-bit sums, 32-byte aligned:
//   last_not_past(s, j)  the last sum not above j, where the sums never fall
//                        and the first is not above j
//   step(s, minus, plus) each sum less minus's and then plus plus's, which
//                        are 0 or 1, where each sum stays within the 16-bit
//                        signed range; step(s, minus) with no plus
//   add(s, plus)         each sum plus plus's (0 or 1), within that range
//
// A bit select has bit(word, j): the place of the j-th set bit (from 0) of a
// word that has more than j. The picker's byte-sums path runs `sums_select`
// on every build; its deposit path runs `deposit_select`.
//
// Each set also has its name, and those that need more than the build's
// baseline say whether this processor runs them (available()), for the tests
// that check every set the build has.
#pragma once

#include "simd/processor.hpp"
#include "simd/swar.hpp"

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
#include "simd/x86.hpp"
#endif

namespace simd {

template <class... sets> struct implementations {
};

// Plain arithmetic on a 64-bit word, the same on every processor.
using sums_select = swar_select;

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
using bytes = sse2_bytes;
using sums = sse2_sums;

// The picker's deposit path: AVX2's rows and BMI2's bit select, in code
// built for them, which runs only where the processor has both.
using deposit_sums = avx2_sums;
using deposit_select = bmi2_select;
#define MAPSHUFFLE_DEPOSIT_TARGET [[gnu::target("avx2,bmi,bmi2")]]

using byte_sets = implementations<swar_bytes, sse2_bytes>;
using sum_sets = implementations<swar_sums, sse2_sums, avx2_sums>;
using select_sets = implementations<swar_select, bmi2_select>;
#else
using bytes = swar_bytes;
using sums = swar_sums;

// No deposit instruction: that path is never taken, and these stand in.
using deposit_sums = swar_sums;
using deposit_select = swar_select;
#define MAPSHUFFLE_DEPOSIT_TARGET

using byte_sets = implementations<swar_bytes>;
using sum_sets = implementations<swar_sums>;
using select_sets = implementations<swar_select>;
#endif

// The first of the bytes `a`, `b` and `c` in the whole blocks from `p` up to
// `end`, or where none holds one, the start of the bytes after the last whole
// block, fewer than a block, which the caller looks through itself.
template <class set = bytes>
[[gnu::always_inline]] inline char* find_in_blocks(char* p, const char* end, char a, char b, char c)
{
    for (; end - p >= set::block_size; p += set::block_size) {
        typename set::block block = set::load(p);
        typename set::hits hits =
            set::either(set::either(set::equal(block, a), set::equal(block, b)), set::equal(block, c));
        if (set::any(hits))
            return p + set::first(hits);
    }
    return p;
}

}  // namespace simd
