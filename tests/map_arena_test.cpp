#include "map_arena.hpp"

#include "support/counted_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(map_arena, aligns_and_sizes_blocks)
{
    counted_pages::reset();
    map_arena arena(counted_pages::source);
    for (std::size_t align : {1u, 8u, 16u}) {
        for (std::size_t size : {1u, 3u, 100000u, 7u, 70000000u, 5u}) {
            auto* block = static_cast<char*>(arena.allocate(size, align));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % align, 0u) << size << " bytes";
            std::memset(block, 0xAB, size);  // the sanitizer checks the size
        }
    }
}

TEST(map_arena, reports_exhaustion_and_gives_everything_back)
{
    counted_pages::reset(2);
    map_arena arena(counted_pages::source);
    ASSERT_NE(arena.allocate(10, 8), nullptr);
    EXPECT_EQ(arena.allocate(100000, 8), nullptr);        // the second request finds no memory
    EXPECT_NE(arena.allocate(100000, 8), nullptr);        // the third does
    EXPECT_EQ(arena.allocate(SIZE_MAX - 8, 1), nullptr);  // no chunk can hold it
    EXPECT_EQ(counted_pages::requests(), 3);
    arena.release();
    EXPECT_EQ(counted_pages::outstanding(), 0u);
    // Afresh after a release: the next block comes from a new request.
    ASSERT_NE(arena.allocate(10, 8), nullptr);
    EXPECT_EQ(counted_pages::requests(), 4);
}

// The layout the entry locator relies on: blocks of one size, a multiple of
// their alignment, lie side by side in rising order while the chunk has room.
TEST(map_arena, lays_blocks_side_by_side_until_a_chunk_runs_out)
{
    counted_pages::reset();
    map_arena arena(counted_pages::source);
    char* previous = static_cast<char*>(arena.allocate(24, 8));
    int fresh_chunks = 0;
    for (int i = 0; i < 100000; ++i) {
        int requests = counted_pages::requests();
        char* block = static_cast<char*>(arena.allocate(24, 8));
        if (counted_pages::requests() == requests)
            EXPECT_EQ(block, previous + 24) << "block " << i;
        else
            ++fresh_chunks;
        previous = block;
    }
    EXPECT_GT(fresh_chunks, 0);
}

}  // namespace
