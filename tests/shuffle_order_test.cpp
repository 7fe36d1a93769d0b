#include "shuffle_order.hpp"

#include "map_arena.hpp"
#include "support/counted_pages.hpp"
#include "support/shuffle_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

TEST(shuffle_generator, draws_as_specified)
{
    struct row {
        std::uint32_t seed;
        std::vector<int> draws;
    };
    const row rows[] = {
        {1, {16838, 5758, 10113, 17515, 31051, 5627}},
        {12345, {21468, 9988, 22117, 3498, 16927, 16045}},
        {0, {0, 21468, 9988, 22117}},
        // The states' top bit set and clear by turns: it is never drawn.
        {0xFFFFFFFF, {15929, 4409, 9862, 26718, 8713, 28226}},
    };
    for (const auto& r : rows) {
        shuffle_generator generator{r.seed};
        for (int want : r.draws)
            EXPECT_EQ(generator.draw(), want) << "seed " << r.seed;
    }
}

// Both ways of finding a bit where this processor runs the faster one, so
// that the byte sums are held against the table on every build.
std::vector<bit_select> selects()
{
    std::vector<bit_select> all{bit_select::byte_sums};
    if (fastest_bit_select() != bit_select::byte_sums)
        all.push_back(fastest_bit_select());
    return all;
}

// Where pdep runs in microcode, the byte sums are faster: AMD's and Hygon's
// processors before family 19h (Zen 3). The family is the base one, plus the
// extended one when the base is 0xF.
TEST(bit_select, deposit_only_where_the_processor_runs_it_fast)
{
    struct row {
        const char* what;
        const char* vendor;
        std::uint32_t signature;
        bit_select want;
    };
    const row rows[] = {
        {"Zen 3 (19h)", "AuthenticAMD", 0x00A00F11, bit_select::deposit},
        {"Zen 4 (19h)", "AuthenticAMD", 0x00A60F12, bit_select::deposit},
        {"Zen 5 (1Ah)", "AuthenticAMD", 0x00B40F40, bit_select::deposit},
        {"Zen 2 (17h)", "AuthenticAMD", 0x00830F10, bit_select::byte_sums},
        {"Excavator (15h)", "AuthenticAMD", 0x00660F01, bit_select::byte_sums},
        {"Hygon Dhyana (18h)", "HygonGenuine", 0x00900F01, bit_select::byte_sums},
        {"Intel family 6", "GenuineIntel", 0x000906EA, bit_select::deposit},
    };
    for (const auto& r : rows)
        EXPECT_EQ(bit_select_for_bmi2(r.vendor, r.signature), r.want) << r.what;
}

TEST(slot_picker, matches_the_shifting_table)
{
    // Small sizes with many seeds, and sizes past the 15-bit pick range.
    std::vector<std::pair<int, std::uint32_t>> runs;
    for (int count : {1, 2, 3, 5, 8, 31, 63, 64, 65, 100, 128, 1000})
        for (std::uint32_t seed : {0u, 1u, 2u, 7u, 12345u, 65535u, 0x80000000u, 0xFFFFFFFFu})
            runs.emplace_back(count, seed);
    for (int count : {32767, 32768, 32769, 40000, 100001})
        runs.emplace_back(count, 1700000000u + static_cast<std::uint32_t>(count));

    for (bit_select select : selects()) {
        for (auto [count, seed] : runs) {
            // Exactly sized, so that the sanitizer sees a pick that strays past it.
            page_block storage(counted_pages::source, slot_picker::storage_size(count));
            slot_picker picker(count, storage.start(), select);
            shuffle_generator generator{seed};
            generator.draw();
            std::vector<int> order;
            for (int remaining = count; remaining > 0; --remaining)
                order.push_back(count - picker.slot_at(picker.take(generator.draw() % remaining)));
            EXPECT_EQ(order, shifting_model(count, seed))
                << count << " entries, seed " << seed << ", select " << static_cast<int>(select);
        }
    }
}

// The order against the shifting table at the counts where the picker's
// structure changes: its 64-position words and 2048-position blocks, the
// 32768-slot window, the 65536 positions, past which the live ones move down
// each time the positions run out, and a count where they do so many times.
TEST(shuffle_order, matches_the_shifting_table)
{
    const std::pair<int, std::uint32_t> cases[] = {
        {1, 1},      {2, 0},      {63, 7},     {64, 12345},  {65, 0xFFFFFFFF},     {2047, 3},   {2048, 4},
        {2049, 5},   {32767, 9},  {32768, 10}, {32769, 11},  {65535, 12},          {65536, 13}, {65537, 14},
        {98304, 16}, {98305, 15}, {98306, 17}, {131073, 18}, {300007, 1734567890},
    };
    for (bit_select select : selects()) {
        for (auto [count, seed] : cases) {
            page_block storage(counted_pages::source, shuffle_order::storage_size(count));
            shuffle_order order(count, seed, storage.start(), select);
            std::vector<int> lines;
            for (int k = 0; k < count; ++k)
                lines.push_back(count - order.next());
            EXPECT_TRUE(lines == shifting_model(count, seed))
                << count << " entries, seed " << seed << ", select " << static_cast<int>(select);
        }
    }
}

// The picker's block does not grow with the list past its 65536 positions.
TEST(shuffle_order, storage_stops_growing_at_the_positions)
{
    EXPECT_EQ(shuffle_order::storage_size(0), 0u);
    EXPECT_LT(shuffle_order::storage_size(1), shuffle_order::storage_size(2));
    EXPECT_EQ(shuffle_order::storage_size(65536), shuffle_order::storage_size(INT32_MAX));
    EXPECT_LT(shuffle_order::storage_size(INT32_MAX), std::size_t{300} << 10);
}

}  // namespace
