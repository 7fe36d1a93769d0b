// The memory a map list lives in: where large blocks come from, a block
// held for a scope, and the arena that holds every line of a list.
#pragma once

#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// One chunk of the arena, this header at its start. Its lines' bytes rise
// from just past the header, with no terminator, and below its end fall the
// 32-bit offsets from the chunk's start of where each line begins, followed
// by where the last one ends; so line i runs from offset i to offset i + 1,
// and a line costs its bytes and four more.
struct line_chunk {
    line_chunk* previous;  // the chunk filled before this one, or none
    std::size_t size;      // of the whole chunk
    std::int32_t first;    // lines stored in the chunks before it
    std::int32_t count;    // lines stored in it

    // Offset i lies at offsets()[-i].
    [[nodiscard]] const std::uint32_t* offsets() const
    {
        return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(this) + size) - 1;
    }
    // Line i of the chunk, from 0, the first stored.
    [[nodiscard]] std::string_view line(std::int32_t i) const { return line_at(this, offsets() - i); }

    // The line whose offset lies at `offset` in the chunk starting at `chunk`.
    static std::string_view line_at(const void* chunk, const std::uint32_t* offset)
    {
        return {static_cast<const char*>(chunk) + offset[0], offset[-1] - offset[0]};
    }
};

// Holds every line of one map list in chunks of fresh pages, so that a list
// of millions of lines takes few system calls, pays no pointer per line and
// is given back in one step.
class map_arena {
public:
    explicit map_arena(const page_source& pages = system_pages) : pages_(&pages) {}
    map_arena(const map_arena&) = delete;
    map_arena& operator=(const map_arena&) = delete;
    ~map_arena() { release(); }

    // Bytes past each line handed out that lie in its chunk, clear of the
    // offsets, which the caller may write over: the next line takes them.
    static constexpr std::size_t spare = 128;

    // Room for one more line of `size` bytes, which the caller fills in, or
    // none when memory is exhausted. Inline where the chunk has room, as the
    // reader asks once a line.
    char* add(std::size_t size)
    {
        // The line, its spare bytes and its end's offset between the last
        // line and the last offset.
        constexpr std::size_t beside = spare + sizeof(std::uint32_t);
        auto room = static_cast<std::size_t>(reinterpret_cast<char*>(end_offset_) - next_);
        if (!newest_ || room < beside || room - beside < size)
            return add_in_fresh_chunk(size);
        char* line = next_;
        next_ += size;
        *--end_offset_ = static_cast<std::uint32_t>(next_ - reinterpret_cast<char*>(newest_));
        ++newest_->count;
        if (next_ > prepared_)
            prepare_ahead();
        return line;
    }

    // The chunk that took the last line, which leads to every other through
    // `previous`; none when no line is stored.
    [[nodiscard]] const line_chunk* newest() const { return newest_; }
    [[nodiscard]] std::int32_t chunk_count() const { return chunk_count_; }

    // Gives back every line at once.
    void release();

private:
    char* add_in_fresh_chunk(std::size_t size);
    void prepare_ahead();

    const page_source* pages_;
    line_chunk* newest_ = nullptr;
    char* next_ = nullptr;                 // where the next line's bytes go
    std::uint32_t* end_offset_ = nullptr;  // the newest chunk's last offset
    char* prepared_ = nullptr;             // the chunk's pages below here are prepared
    std::size_t next_chunk_size_ = 0;
    std::int32_t chunk_count_ = 0;
};
