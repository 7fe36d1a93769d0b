// A map name as the list stores it: each '\' made '/', each A-Z lower case,
// every other byte as it is. Inline, as the reader runs it for every entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Byte map of the name's normalisation.
struct name_map {
    unsigned char to[256]{};
    constexpr name_map()
    {
        for (int c = 0; c < 256; ++c)
            to[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        to[static_cast<unsigned char>('\\')] = '/';
    }
};
inline constexpr name_map normalise;

// Whether any byte of `word` is A-Z or a backslash. Each byte is tested on
// its own: its high bit carries the answer and no sum spills into the next.
// Plain integer arithmetic, which every build runs alike, rather than the
// vector module: no byte set offers a range test, a name is mostly shorter
// than one 16-byte block, and words of 8, the last one overlapping, cover
// any length from 8 up with no tail loop.
inline bool changes_under_normalising(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t highs = 0x80 * ones;
    std::uint64_t low = word & ~highs;
    std::uint64_t upper = (low + (0x80 - 'A') * ones) & ~(low + (0x80 - 'Z' - 1) * ones) & ~word;
    std::uint64_t other = word ^ ('\\' * ones);
    std::uint64_t backslash = ~(((other & ~highs) + ~highs) | other);
    return ((upper | backslash) & highs) != 0;
}

// Whether the name's `length` bytes change under normalising. Most names need
// no change and are then copied whole, as storing them byte by byte into
// fresh memory stalls on every store.
inline bool changes_under_normalising(const char* name, std::size_t length)
{
    if (length < 8) {
        for (std::size_t i = 0; i < length; ++i)
            if (normalise.to[static_cast<unsigned char>(name[i])] != static_cast<unsigned char>(name[i]))
                return true;
        return false;
    }
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 < length; i += 8) {
        std::memcpy(&word, name + i, 8);
        if (changes_under_normalising(word))
            return true;
    }
    std::memcpy(&word, name + length - 8, 8);  // the last eight, overlapping
    return changes_under_normalising(word);
}

// Writes the normalised bytes of [name, end) to `to`.
inline void normalise_name(const char* name, const char* end, char* to)
{
    std::transform(name, end, to,
                   [](char c) { return static_cast<char>(normalise.to[static_cast<unsigned char>(c)]); });
}
