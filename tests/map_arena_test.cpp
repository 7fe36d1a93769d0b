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

// A chunk of 2 MiB and more has each block's pages prepared by the time the
// block is handed out, 2 MiB at a time and never more than 2 MiB ahead; a
// smaller chunk is left to its first touches; every request lies inside a
// chunk and starts on a page.
TEST(map_arena, prepares_the_pages_of_large_chunks_ahead_of_their_blocks)
{
    counted_pages::reset();
    {
        map_arena arena(counted_pages::source);
        std::size_t in_large_chunks = 0;
        for (int i = 0; i < 4000; ++i) {
            std::size_t size = 4000 + static_cast<std::size_t>(i % 7) * 333;
            auto* block = static_cast<char*>(arena.allocate(size, 8));
            ASSERT_NE(block, nullptr);
            std::size_t chunk = counted_pages::block_size_of(block);
            ASSERT_NE(chunk, 0u);
            if (chunk < (std::size_t{2} << 20)) {
                EXPECT_EQ(counted_pages::prepared_in_block_of(block), 0u) << "block " << i;
                continue;
            }
            ++in_large_chunks;
            ASSERT_TRUE(counted_pages::is_prepared(block, size)) << "block " << i;
            auto used =
                static_cast<std::size_t>(block + size - static_cast<const char*>(counted_pages::block_start_of(block)));
            EXPECT_LE(counted_pages::prepared_in_block_of(block), used + (std::size_t{2} << 20)) << "block " << i;
        }
        EXPECT_GT(in_large_chunks, 1000u);
        // One block larger than any chunk: prepared whole.
        auto* big = static_cast<char*>(arena.allocate(std::size_t{9} << 20, 16));
        ASSERT_NE(big, nullptr);
        EXPECT_TRUE(counted_pages::is_prepared(big, std::size_t{9} << 20));
    }
    EXPECT_EQ(counted_pages::stray_prepares(), 0);
    EXPECT_EQ(counted_pages::outstanding(), 0u);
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
