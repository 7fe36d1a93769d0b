// The map entry, the list the reader builds, and the tool's three operations.
#pragma once

#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>

// One accepted map list line.
struct map_entry {
    char* name;         // normalised: '\' made '/', A-Z made lower case
    char* description;  // exactly as read
    map_entry* next;    // the entry of the previous accepted line, or none
};

// Where the tool's large blocks come from: the system's fresh pages, or in
// a test, a source that runs dry on demand.
struct page_source {
    void* (*allocate)(std::size_t size);  // none when memory is exhausted
    void (*release)(void* block, std::size_t size);
};

inline constexpr page_source system_pages{platform::allocate_pages, platform::release_pages};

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

    void* start() const { return start_; }

private:
    const page_source* pages_;
    void* start_;
    std::size_t size_;
};

// Bump allocator that owns every entry and string of one map list, so that
// a list of millions of entries is given back in one step.
class map_arena {
public:
    explicit map_arena(const page_source& pages = system_pages) : pages_(&pages) {}
    map_arena(const map_arena&) = delete;
    map_arena& operator=(const map_arena&) = delete;
    ~map_arena() { release(); }

    // A block of exactly `size` bytes aligned to `align` (a power of two, at
    // most 16), or none when memory is exhausted.
    void* allocate(std::size_t size, std::size_t align);
    // Gives back every block at once.
    void release();

private:
    struct chunk;
    const page_source* pages_;
    chunk* chunks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t next_chunk_size_ = 0;
};

// The chain of entries, newest first, with its count. Entries and strings
// come from arenas of their own, so strings pay no alignment padding.
struct map_list {
    explicit map_list(const page_source& source = system_pages) : pages(&source), entries(source), strings(source) {}

    const page_source* pages;  // also of the reader's own buffer
    map_entry* head = nullptr;
    std::int32_t count = 0;
    map_arena entries;
    map_arena strings;
};

// Splits `line` in place and judges it. Each slot is set to the start of its
// value inside `line` or left none; true when the line is valid.
bool parse_map_line(char* line, char*& name, char*& description, char*& comment);

// What parse_map_line cuts, with the NUL that ends each value, so that the
// reader need not measure the values again. An end is set when its value is
// cut, so on a valid line every value present has one.
struct map_line_pieces {
    char* name = nullptr;
    char* name_end = nullptr;
    char* description = nullptr;
    char* description_end = nullptr;
    char* comment = nullptr;
};

// The same cut and verdict as parse_map_line.
bool cut_map_line(char* line, map_line_pieces& pieces);

// Reads the map list at `path` into `list`. Returns only with the complete
// list; any failure prints its message and ends the process with status 255.
void read_map_list(const char* path, map_list& list);

// Writes the `count` entries from `head` to `output_path` in shuffled order
// and, unless `config_path` is none, the first-map config file. Returns only
// after both files have been written and closed; any failure prints its
// message and ends the process with status 255.
void write_shuffled_map_list(const map_entry* head, std::int32_t count,
                             const char* output_path, const char* config_path);
