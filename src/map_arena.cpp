#include "map_arena.hpp"

#include <algorithm>
#include <cstdint>

char* map_arena::add_in_fresh_chunk(std::size_t size)
{
    // Chunks double up to a cap, so a large list costs few system calls and
    // a small one stays small; a chunk ends on a whole page, and every
    // offset in it fits 32 bits.
    constexpr std::size_t first_chunk = std::size_t{64} << 10;
    constexpr std::size_t largest_chunk = std::size_t{64} << 20;
    constexpr std::size_t page = 4096;
    constexpr std::size_t overhead = sizeof(line_chunk) + spare + 2 * sizeof(std::uint32_t);
    std::size_t want = next_chunk_size_ ? next_chunk_size_ : first_chunk;
    if (want < largest_chunk)
        next_chunk_size_ = want * 2;
    if (size > UINT32_MAX - overhead - page)
        return nullptr;
    want = std::max(want, (overhead + size + page - 1) / page * page);
    auto* fresh = static_cast<line_chunk*>(pages_->allocate(want));
    if (!fresh)
        return nullptr;
    std::int32_t first = newest_ ? newest_->first + newest_->count : 0;
    *fresh = line_chunk{newest_, want, first, 1};
    newest_ = fresh;
    ++chunk_count_;
    char* start = reinterpret_cast<char*>(fresh);
    auto* line = start + sizeof(line_chunk);
    next_ = line + size;
    end_offset_ = reinterpret_cast<std::uint32_t*>(start + want) - 2;
    end_offset_[1] = sizeof(line_chunk);
    end_offset_[0] = static_cast<std::uint32_t>(next_ - start);
    // A chunk of 2 MiB and more has its pages prepared as the lines reach
    // them, so the system fills them in 2 MiB at a time instead of taking a
    // fault for each; a smaller one is left to its first touches.
    prepared_ = want >= (std::size_t{2} << 20) ? start : start + want;
    prepare_ahead();
    return line;
}

void map_arena::prepare_ahead()
{
    constexpr std::size_t step = std::size_t{2} << 20;
    char* end = reinterpret_cast<char*>(newest_) + newest_->size;
    while (prepared_ < next_) {
        std::size_t size = std::min(step, static_cast<std::size_t>(end - prepared_));
        pages_->prepare(prepared_, size);
        prepared_ += size;
    }
}

void map_arena::release()
{
    while (newest_) {
        line_chunk* previous = newest_->previous;
        pages_->release(newest_, newest_->size);
        newest_ = previous;
    }
    next_ = prepared_ = nullptr;
    end_offset_ = nullptr;
    chunk_count_ = 0;
}
