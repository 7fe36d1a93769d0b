// The memory a map list lives in: where large blocks come from, a block
// held for a scope, and the arena that owns every entry and string of a list.
#pragma once

#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>

// Where the tool's large blocks come from: the system's fresh pages, or in
// a test, a source that runs dry on demand.
struct page_source {
    void* (*allocate)(std::size_t size);  // none when memory is exhausted
    void (*release)(void* block, std::size_t size);
    void (*prepare)(void* start, std::size_t size);  // a hint, as platform::prepare_pages
};

inline constexpr page_source system_pages{platform::allocate_pages, platform::release_pages, platform::prepare_pages};

// A block from a page source, given back when it goes out of scope. None
// for size 0, as a source may hand out a block for zero bytes, or when the
// source has run dry.
class page_block {
public:
    page_block(const page_source& pages, std::size_t size)
        : pages_(&pages), start_(size ? pages.allocate(size) : nullptr), size_(size)
    {
    }
    page_block(const page_block&) = delete;
    page_block& operator=(const page_block&) = delete;
    ~page_block()
    {
        if (start_)
            pages_->release(start_, size_);
    }

    [[nodiscard]] void* start() const { return start_; }

private:
    const page_source* pages_;
    void* start_;
    std::size_t size_;
};

// Bump allocator that owns every entry and string of one map list, so that
// a list of millions of entries is given back in one step.
//
// How its blocks lie, which the writer's entry locator relies on: blocks
// taken one after another lie side by side in rising order, each right after
// the one before, as long as their size is a multiple of their alignment and
// the chunk has room; a block that does not fit starts a fresh chunk, which
// lies anywhere.
class map_arena {
public:
    explicit map_arena(const page_source& pages = system_pages) : pages_(&pages) {}
    map_arena(const map_arena&) = delete;
    map_arena& operator=(const map_arena&) = delete;
    ~map_arena() { release(); }

    // A block of exactly `size` bytes aligned to `align` (a power of two, at
    // most 16), or none when memory is exhausted. Inline where the chunk has
    // room, as the reader asks twice a line.
    void* allocate(std::size_t size, std::size_t align)
    {
        auto misalign = reinterpret_cast<std::uintptr_t>(next_) & (align - 1);
        std::size_t pad = misalign ? align - misalign : 0;
        if (!next_ || static_cast<std::size_t>(end_ - next_) < pad + size)
            return allocate_in_fresh_chunk(size);
        char* block = next_ + pad;
        next_ = block + size;
        if (next_ > prepared_)
            prepare_ahead();
        return block;
    }
    // Gives back every block at once.
    void release();

private:
    void* allocate_in_fresh_chunk(std::size_t size);
    void prepare_ahead();

    struct chunk;
    const page_source* pages_;
    chunk* chunks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    char* prepared_ = nullptr;  // the chunk's pages below here are prepared
    std::size_t next_chunk_size_ = 0;
};
