#include "shuffle_order.hpp"

#include "map_arena.hpp"
#include "support/counted_pages.hpp"
#include "support/shuffle_model.hpp"

#include <gtest/gtest.h>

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
        {0xFFFFFFFF, {}},
    };
    for (const auto& r : rows) {
        shuffle_generator generator{r.seed};
        for (int want : r.draws)
            EXPECT_EQ(generator.draw(), want) << "seed " << r.seed;
        EXPECT_LE(generator.draw(), 32767);
    }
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

    for (auto [count, seed] : runs) {
        // Exactly sized, so that the sanitizer sees a pick that strays past it.
        page_block storage(counted_pages::source, slot_picker::storage_size(count));
        slot_picker picker(count, storage.start());
        shuffle_generator generator{seed};
        generator.draw();
        std::vector<int> order;
        for (int remaining = count; remaining > 0; --remaining)
            order.push_back(count - picker.take(generator.draw() % remaining));
        EXPECT_EQ(order, shifting_model(count, seed)) << count << " entries, seed " << seed;
    }
}

// The order against the shifting table at the counts where the picker's
// structure changes: its 64-slot words, 512-slot blocks, 4096-slot groups,
// the 32768-slot window and spans, and one count of many spans.
TEST(shuffle_order, matches_the_shifting_table)
{
    const std::pair<int, std::uint32_t> cases[] = {
        {1, 1},      {2, 0},      {63, 7},     {64, 12345}, {65, 0xFFFFFFFF},     {511, 3},    {512, 4},
        {513, 5},    {4095, 6},   {4096, 7},   {4097, 8},   {32767, 9},           {32768, 10}, {32769, 11},
        {65535, 12}, {65536, 13}, {65537, 14}, {98305, 15}, {300007, 1734567890},
    };
    for (auto [count, seed] : cases) {
        page_block storage(counted_pages::source, shuffle_order::storage_size(count));
        shuffle_order order(count, seed, storage.start());
        std::vector<int> lines;
        for (int k = 0; k < count; ++k)
            lines.push_back(count - order.next());
        EXPECT_TRUE(lines == shifting_model(count, seed)) << count << " entries, seed " << seed;
    }
}

}  // namespace
