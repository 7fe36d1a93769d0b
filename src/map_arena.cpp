#include "map_arena.hpp"

#include <algorithm>
#include <cstdint>

struct map_arena::chunk {
    chunk* previous;
    std::size_t size;
};

void* map_arena::allocate_in_fresh_chunk(std::size_t size)
{
    // Pages are aligned to 16 bytes at least, and so is a chunk's first block.
    static_assert(sizeof(chunk) % 16 == 0);
    // Chunks double up to a cap, so a large list costs few system calls and
    // a small one stays small.
    constexpr std::size_t first_chunk = std::size_t{64} << 10;
    constexpr std::size_t largest_chunk = std::size_t{64} << 20;
    std::size_t want = next_chunk_size_ ? next_chunk_size_ : first_chunk;
    if (want < largest_chunk)
        next_chunk_size_ = want * 2;
    if (size > SIZE_MAX - sizeof(chunk))
        return nullptr;
    want = std::max(want, sizeof(chunk) + size);
    auto* fresh = static_cast<chunk*>(pages_->allocate(want));
    if (!fresh)
        return nullptr;
    fresh->previous = chunks_;
    fresh->size = want;
    chunks_ = fresh;
    auto* block = reinterpret_cast<char*>(fresh + 1);
    next_ = block + size;
    end_ = reinterpret_cast<char*>(fresh) + want;
    // A chunk of 2 MiB and more has its pages prepared as the blocks reach
    // them, so the system fills them in 2 MiB at a time instead of taking a
    // fault for each; a smaller one is left to its first touches.
    prepared_ = want >= (std::size_t{2} << 20) ? reinterpret_cast<char*>(fresh) : end_;
    prepare_ahead();
    return block;
}

void map_arena::prepare_ahead()
{
    constexpr std::size_t step = std::size_t{2} << 20;
    while (prepared_ < next_) {
        std::size_t size = std::min(step, static_cast<std::size_t>(end_ - prepared_));
        pages_->prepare(prepared_, size);
        prepared_ += size;
    }
}

void map_arena::release()
{
    while (chunks_) {
        chunk* previous = chunks_->previous;
        pages_->release(chunks_, chunks_->size);
        chunks_ = previous;
    }
    next_ = end_ = prepared_ = nullptr;
}
