#include "simd/simd.hpp"

#include "support/guarded_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

template <class list> struct as_types;
template <class... sets> struct as_types<simd::implementations<sets...>> {
    using type = testing::Types<sets...>;
};

struct set_names {
    template <class set> static std::string GetName(int) { return std::string(set::name); }
};

// Whether this processor runs the set: always, unless the set says.
template <class set> bool runs_here()
{
    if constexpr (requires { set::available(); })
        return set::available();
    else
        return true;
}

// The bytes that the tool's scans look for or that test the arithmetic's
// edges: the ends of lines and of files, quotes and blanks, the edges of the
// control range and of the high half, and the extremes.
constexpr std::array<unsigned char, 14> edge_bytes{0x00, 0x01, 0x09, 0x0a, 0x0d, 0x1a, 0x1f,
                                                   0x20, 0x21, 0x22, 0x5c, 0x7f, 0x80, 0xff};

// A page end with a page after it, so that a block can straddle it.
class page_end {
public:
    static constexpr std::uintptr_t page = 4096;
    page_end() : bytes_(3 * page, '\x55') {}
    [[nodiscard]] char* at()
    {
        auto start = reinterpret_cast<std::uintptr_t>(bytes_.data()) + page;
        return bytes_.data() + ((start & ~(page - 1)) - reinterpret_cast<std::uintptr_t>(bytes_.data()));
    }

private:
    std::vector<char> bytes_;
};

// Where a block of `size` bytes is placed: across a page end at every split,
// with readable bytes on both sides, and flush against a page that cannot be
// read, so that a load that reads past its block faults.
template <class test> void at_every_place(int size, test&& check)
{
    page_end pages;
    for (int before = 1; before < size; ++before)
        check(pages.at() - before, true);
    guarded_page guarded;
    check(guarded.end() - size, false);
}

std::uint32_t model_mask(const unsigned char* bytes, int size, auto&& matches)
{
    std::uint32_t mask = 0;
    for (int i = 0; i < size; ++i)
        if (matches(bytes[i]))
            mask |= std::uint32_t{1} << i;
    return mask;
}

// Blocks of the edge bytes: each one alone at each place among others, and
// random mixtures of them.
std::vector<std::vector<unsigned char>> edge_blocks(int size)
{
    std::vector<std::vector<unsigned char>> blocks;
    for (unsigned char background : {static_cast<unsigned char>('a'), static_cast<unsigned char>(0x00)})
        for (unsigned char value : edge_bytes)
            for (int at = 0; at < size; ++at) {
                std::vector<unsigned char> block(static_cast<std::size_t>(size), background);
                block[static_cast<std::size_t>(at)] = value;
                blocks.push_back(block);
            }
    std::mt19937 random(20261224);
    for (int n = 0; n < 400; ++n) {
        std::vector<unsigned char> block(static_cast<std::size_t>(size));
        for (auto& byte : block)
            byte = edge_bytes[random() % edge_bytes.size()];
        blocks.push_back(block);
    }
    return blocks;
}

template <class set> class byte_set_test : public testing::Test {
};
TYPED_TEST_SUITE(byte_set_test, as_types<simd::byte_sets>::type, set_names);

TYPED_TEST(byte_set_test, loads_and_stores_a_block_anywhere_without_touching_its_neighbours)
{
    using bytes = TypeParam;
    constexpr int size = bytes::block_size;
    std::vector<unsigned char> pattern(size);
    for (int i = 0; i < size; ++i)
        pattern[static_cast<std::size_t>(i)] = edge_bytes[static_cast<std::size_t>(i) % edge_bytes.size()];
    at_every_place(size, [&](char* from, bool) {
        std::memcpy(from, pattern.data(), size);
        at_every_place(size, [&](char* to, bool readable_after) {
            char before = to[-1];
            char after = readable_after ? to[size] : '\0';
            bytes::store(to, bytes::load(from));
            ASSERT_EQ(std::memcmp(to, pattern.data(), size), 0);
            ASSERT_EQ(to[-1], before);
            if (readable_after) {
                ASSERT_EQ(to[size], after);
            }
        });
    });
}

TYPED_TEST(byte_set_test, equal_gives_a_bit_for_each_byte_of_the_value)
{
    using bytes = TypeParam;
    constexpr int size = bytes::block_size;
    for (const auto& block : edge_blocks(size))
        at_every_place(size, [&](char* at, bool) {
            std::memcpy(at, block.data(), size);
            for (int value = 0; value < 256; ++value) {
                auto hits = bytes::equal(bytes::load(at), static_cast<char>(value));
                std::uint32_t expected = model_mask(block.data(), size, [&](unsigned char c) { return c == value; });
                ASSERT_EQ(bytes::bits(hits), expected) << "value " << value;
                ASSERT_EQ(bytes::any(hits), expected != 0) << "value " << value;
                if (expected) {
                    ASSERT_EQ(bytes::first(hits), std::countr_zero(expected)) << "value " << value;
                }
            }
        });
}

TYPED_TEST(byte_set_test, below_gives_a_bit_for_each_byte_under_the_limit)
{
    using bytes = TypeParam;
    constexpr int size = bytes::block_size;
    for (const auto& block : edge_blocks(size))
        at_every_place(size, [&](char* at, bool) {
            std::memcpy(at, block.data(), size);
            for (int limit = 1; limit <= 128; ++limit) {
                auto hits = bytes::below(bytes::load(at), static_cast<unsigned char>(limit));
                std::uint32_t expected = model_mask(block.data(), size, [&](unsigned char c) { return c < limit; });
                ASSERT_EQ(bytes::bits(hits), expected) << "limit " << limit;
            }
        });
}

TYPED_TEST(byte_set_test, flip_and_either_work_on_each_byte)
{
    using bytes = TypeParam;
    constexpr int size = bytes::block_size;
    for (const auto& block : edge_blocks(size))
        at_every_place(size, [&](char* at, bool) {
            std::memcpy(at, block.data(), size);
            for (unsigned char mask : {0x00, 0x02, 0x80, 0xff}) {
                char flipped[size];
                bytes::store(flipped, bytes::flip(bytes::load(at), static_cast<char>(mask)));
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ(static_cast<unsigned char>(flipped[i]), block[static_cast<std::size_t>(i)] ^ mask);
            }
            auto either = bytes::either(bytes::equal(bytes::load(at), '\x1a'), bytes::below(bytes::load(at), 0x0a));
            ASSERT_EQ(bytes::bits(either),
                      model_mask(block.data(), size, [](unsigned char c) { return c == 0x1a || c < 0x0a; }));
        });
}

TYPED_TEST(byte_set_test, bits_keep_every_pattern_of_bytes_in_place)
{
    using bytes = TypeParam;
    constexpr int size = bytes::block_size;
    for (std::uint32_t pattern = 0; pattern < (std::uint32_t{1} << size); ++pattern) {
        char block[size];
        for (int i = 0; i < size; ++i)
            block[i] = static_cast<char>(pattern >> i & 1 ? 0x80 : 0x7f);
        auto hits = bytes::equal(bytes::load(block), '\x80');
        ASSERT_EQ(bytes::bits(hits), pattern);
        ASSERT_EQ(bytes::any(hits), pattern != 0);
        if (pattern) {
            ASSERT_EQ(bytes::first(hits), std::countr_zero(pattern));
        }
    }
}

TYPED_TEST(byte_set_test, find_in_blocks_stops_at_the_first_of_three_bytes_or_before_the_last_part_block)
{
    using bytes = TypeParam;
    constexpr int size = bytes::block_size;
    // Three blocks and part of a fourth, so that a hit can lie in any whole
    // block or past them.
    constexpr int length = 3 * size + size / 2;
    for (int at = -1; at < length; ++at)
        for (char value : {'\n', '\x1a', '\0', '\x80'}) {
            std::string text(length, 'a');
            if (at >= 0)
                text[static_cast<std::size_t>(at)] = value;
            char* start = text.data();
            char* found = simd::find_in_blocks<bytes>(start, start + length, '\n', '\x1a', '\0');
            bool sought = at >= 0 && value != '\x80';
            int expected = sought && at < 3 * size ? at : 3 * size;
            ASSERT_EQ(found - start, expected) << "at " << at << " value " << static_cast<int>(value);
        }
}

struct alignas(32) row {
    std::int16_t sum[32];
};

// Rows of sums that never fall, over the ranges that the picker's rows take
// and over the whole 16-bit range.
std::vector<row> rising_rows()
{
    std::vector<row> rows;
    std::mt19937 random(1224);
    for (auto [low, high] : {std::pair{0, 2048}, std::pair{-32768, 0}, std::pair{-32768, 32767}, std::pair{-3, 3}})
        for (int n = 0; n < 200; ++n) {
            row r{};
            std::vector<int> values(32);
            for (auto& value : values)
                value = low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
            std::sort(values.begin(), values.end());
            for (int i = 0; i < 32; ++i)
                r.sum[i] = static_cast<std::int16_t>(values[static_cast<std::size_t>(i)]);
            rows.push_back(r);
        }
    return rows;
}

template <class set> class sum_set_test : public testing::Test {
};
TYPED_TEST_SUITE(sum_set_test, as_types<simd::sum_sets>::type, set_names);

TYPED_TEST(sum_set_test, last_not_past_finds_the_last_sum_at_or_below_j)
{
    using sums = TypeParam;
    if (!runs_here<sums>())
        GTEST_SKIP() << "this processor lacks " << sums::name;
    for (const row& r : rising_rows())
        for (int i = 0; i < 32; ++i)
            for (int offset : {0, 1, -1}) {
                int j = r.sum[i] + offset;
                if (j < r.sum[0] || j > 32767)
                    continue;
                int expected = 31;
                while (r.sum[expected] > j)
                    --expected;
                ASSERT_EQ(sums::last_not_past(r.sum, static_cast<std::int16_t>(j)), expected) << "j " << j;
            }
}

TYPED_TEST(sum_set_test, step_and_add_change_each_sum_on_its_own)
{
    using sums = TypeParam;
    if (!runs_here<sums>())
        GTEST_SKIP() << "this processor lacks " << sums::name;
    std::mt19937 random(2412);
    // The edges of the range, where a sum would wrap, and zero, where all its
    // bits change, as well as anything between.
    constexpr std::array<int, 6> edges{-32768, -32767, -1, 0, 32766, 32767};
    for (int n = 0; n < 2000; ++n) {
        row start{};
        row minus{};
        row plus{};
        for (int i = 0; i < 32; ++i) {
            minus.sum[i] = static_cast<std::int16_t>(random() % 2);
            plus.sum[i] = static_cast<std::int16_t>(random() % 2);
            int value = n % 2 ? edges[random() % edges.size()] : static_cast<int>(random() % 65536) - 32768;
            // Within the range less minus's sum, and then plus plus's.
            value = std::clamp(value, -32768 + minus.sum[i], 32767 + minus.sum[i] - plus.sum[i]);
            start.sum[i] = static_cast<std::int16_t>(std::min(value, 32767));
        }
        row stepped = start;
        sums::step(stepped.sum, minus.sum, plus.sum);
        row lowered = start;
        sums::step(lowered.sum, minus.sum);
        row raised = start;
        for (int i = 0; i < 32; ++i)
            raised.sum[i] =
                static_cast<std::int16_t>(std::min(start.sum[i], static_cast<std::int16_t>(32767 - plus.sum[i])));
        row added = raised;
        sums::add(added.sum, plus.sum);
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(stepped.sum[i], start.sum[i] - minus.sum[i] + plus.sum[i]) << "sum " << i;
            ASSERT_EQ(lowered.sum[i], start.sum[i] - minus.sum[i]) << "sum " << i;
            ASSERT_EQ(added.sum[i], raised.sum[i] + plus.sum[i]) << "sum " << i;
        }
    }
}

template <class set> class select_set_test : public testing::Test {
};
TYPED_TEST_SUITE(select_set_test, as_types<simd::select_sets>::type, set_names);

TYPED_TEST(select_set_test, bit_finds_the_jth_set_bit)
{
    using select = TypeParam;
    if (!runs_here<select>())
        GTEST_SKIP() << "this processor lacks " << select::name;
    std::mt19937_64 random(64);
    std::vector<std::uint64_t> words{~std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 63, 0x8000000000000001U,
                                     0x5555555555555555U};
    for (int n = 0; n < 200; ++n)
        words.push_back(random() & random());
    for (std::uint64_t word : words) {
        int j = 0;
        for (int place = 0; place < 64; ++place)
            if (word >> place & 1) {
                ASSERT_EQ(select::bit(word, j), place) << std::hex << word << std::dec << " j " << j;
                ++j;
            }
    }
}

TEST(processor, names_a_known_vendor_or_none)
{
    simd::processor facts = simd::read_processor();
    std::string vendor(facts.vendor_name());
    if (vendor == std::string(12, '\0')) {
        EXPECT_FALSE(facts.bmi1 || facts.bmi2 || facts.avx2);
        return;
    }
    EXPECT_TRUE(vendor == "GenuineIntel" || vendor == "AuthenticAMD" || vendor == "HygonGenuine" ||
                vendor == "CentaurHauls" || vendor == "  Shanghai  " || vendor == "VIA VIA VIA ")
        << vendor;
    EXPECT_NE(facts.signature, 0U);
}

}  // namespace
