#include "map_arena.hpp"

#include "support/counted_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Line i of a test: `size` bytes that tell it from its neighbours.
std::string line_of(int i, std::size_t size)
{
    std::string line(size, static_cast<char>('a' + i % 26));
    if (size)
        line[0] = static_cast<char>('0' + i % 10);
    return line;
}

// Every line stored, oldest first, through the chunks' offsets.
std::vector<std::string> stored_lines(const map_arena& arena)
{
    std::vector<const line_chunk*> chunks;
    for (const line_chunk* chunk = arena.newest(); chunk; chunk = chunk->previous)
        chunks.insert(chunks.begin(), chunk);
    std::vector<std::string> lines;
    std::int32_t first = 0;
    for (const line_chunk* chunk : chunks) {
        EXPECT_EQ(chunk->first, first);
        EXPECT_GT(chunk->count, 0);
        for (std::int32_t i = 0; i < chunk->count; ++i)
            lines.emplace_back(chunk->line(i));
        first += chunk->count;
    }
    EXPECT_EQ(static_cast<std::size_t>(arena.chunk_count()), chunks.size());
    return lines;
}

// Lines of every size from none to larger than any chunk, side by side in
// each chunk with their offsets below its end: each comes back exactly, in
// the order stored, however the chunks break the run.
TEST(map_arena, gives_each_line_back_as_stored)
{
    counted_pages::reset();
    map_arena arena(counted_pages::source);
    std::vector<std::string> want;
    const std::size_t sizes[] = {0, 1, 3, 70, 65000, 7, 70000000, 2, 4093, 4094, 1};
    for (int i = 0; i < 30000; ++i) {
        std::size_t size = i < 11 ? sizes[i] : static_cast<std::size_t>(i % 97) * 13;
        char* line = arena.add(size);
        ASSERT_NE(line, nullptr);
        want.push_back(line_of(i, size));
        std::memcpy(line, want.back().data(), size);  // the sanitizer checks the size
    }
    EXPECT_EQ(stored_lines(arena), want);
    EXPECT_GT(arena.chunk_count(), 5);
}

// A chunk ends in its lines' offsets, with the spare bytes before them: a
// line that fills a chunk up to those fits, and one byte more does not; the
// spare bytes past the last line may be written over, and the offsets stay.
TEST(map_arena, fills_a_chunk_up_to_the_spare_bytes_before_its_offsets)
{
    for (std::size_t more : {0, 1}) {
        counted_pages::reset();
        map_arena arena(counted_pages::source);
        char* first = arena.add(10);
        ASSERT_NE(first, nullptr);
        std::memcpy(first, "0123456789", 10);
        const line_chunk* chunk = arena.newest();
        // The chunk's header, two lines' bytes, the spare bytes and the three
        // offsets of the lines' starts and end.
        std::size_t rest = chunk->size - sizeof(line_chunk) - 10 - map_arena::spare - 3 * sizeof(std::uint32_t);
        char* line = arena.add(rest + more);
        ASSERT_NE(line, nullptr);
        std::memset(line, 'x', rest + more + map_arena::spare);
        EXPECT_EQ(arena.chunk_count(), more ? 2 : 1) << more;
        EXPECT_EQ(counted_pages::requests(), more ? 2 : 1) << more;
        std::vector<std::string> lines = stored_lines(arena);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "0123456789");
        EXPECT_EQ(lines[1], std::string(rest + more, 'x'));
    }
}

TEST(map_arena, reports_exhaustion_and_gives_everything_back)
{
    counted_pages::reset(2);
    map_arena arena(counted_pages::source);
    ASSERT_NE(arena.add(10), nullptr);
    EXPECT_EQ(arena.add(100000), nullptr);        // the second request finds no memory
    EXPECT_NE(arena.add(100000), nullptr);        // the third does
    EXPECT_EQ(arena.add(SIZE_MAX - 8), nullptr);  // no chunk can hold it
    // Nor can a chunk's 32-bit offsets reach past it, on a 32-bit system too.
    EXPECT_EQ(arena.add(std::size_t{UINT32_MAX} - 4096), nullptr);
    EXPECT_EQ(counted_pages::requests(), 3);
    std::vector<std::string> lines = stored_lines(arena);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].size(), 100000u);
    arena.release();
    EXPECT_EQ(counted_pages::outstanding(), 0u);
    EXPECT_EQ(arena.newest(), nullptr);
    EXPECT_EQ(arena.chunk_count(), 0);
    // Afresh after a release: the next line comes from a new request.
    ASSERT_NE(arena.add(10), nullptr);
    EXPECT_EQ(counted_pages::requests(), 4);
    EXPECT_EQ(arena.newest()->first, 0);
}

// A chunk of 2 MiB and more has each line's pages prepared by the time the
// line is handed out, 2 MiB at a time and never more than 2 MiB ahead; a
// smaller chunk is left to its first touches; every request lies inside a
// chunk and starts on a page.
TEST(map_arena, prepares_the_pages_of_large_chunks_ahead_of_their_lines)
{
    counted_pages::reset();
    {
        map_arena arena(counted_pages::source);
        std::size_t in_large_chunks = 0;
        for (int i = 0; i < 4000; ++i) {
            std::size_t size = 4000 + static_cast<std::size_t>(i % 7) * 333;
            char* line = arena.add(size);
            ASSERT_NE(line, nullptr);
            std::size_t chunk = counted_pages::block_size_of(line);
            ASSERT_NE(chunk, 0u);
            if (chunk < (std::size_t{2} << 20)) {
                EXPECT_EQ(counted_pages::prepared_in_block_of(line), 0u) << "line " << i;
                continue;
            }
            ++in_large_chunks;
            ASSERT_TRUE(counted_pages::is_prepared(line, size)) << "line " << i;
            auto used =
                static_cast<std::size_t>(line + size - static_cast<const char*>(counted_pages::block_start_of(line)));
            EXPECT_LE(counted_pages::prepared_in_block_of(line), used + (std::size_t{2} << 20)) << "line " << i;
        }
        EXPECT_GT(in_large_chunks, 1000u);
        // One line larger than any chunk: prepared whole.
        char* big = arena.add(std::size_t{9} << 20);
        ASSERT_NE(big, nullptr);
        EXPECT_TRUE(counted_pages::is_prepared(big, std::size_t{9} << 20));
    }
    EXPECT_EQ(counted_pages::stray_prepares(), 0);
    EXPECT_EQ(counted_pages::outstanding(), 0u);
}

}  // namespace
