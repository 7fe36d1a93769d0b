#include "support/counted_pages.hpp"

#include <cstring>
#include <new>
#include <vector>

namespace counted_pages {

namespace {

constexpr std::align_val_t page_alignment{4096};

int fail_request = 0;
int request_count = 0;
std::size_t outstanding_bytes = 0;

struct range {
    const char* start;
    std::size_t size;
    [[nodiscard]] bool holds(const char* p, std::size_t n) const
    {
        return p >= start && n <= size && p - start <= static_cast<std::ptrdiff_t>(size - n);
    }
};
std::vector<range> blocks;    // handed out and not yet given back
std::vector<range> prepared;  // since the reset
int strays = 0;

const range* block_holding(const char* p, std::size_t n)
{
    for (const range& b : blocks)
        if (b.holds(p, n))
            return &b;
    return nullptr;
}

void* allocate(std::size_t size)
{
    if (++request_count == fail_request)
        return nullptr;
    outstanding_bytes += size;
    // Filled with LF, the byte that misleads most a read past what was stored.
    void* block = std::memset(::operator new(size, page_alignment), '\n', size);
    blocks.push_back({static_cast<const char*>(block), size});
    return block;
}

void release(void* block, std::size_t size)
{
    outstanding_bytes -= size;
    std::erase_if(blocks, [block](const range& b) { return b.start == block; });
    std::erase_if(prepared, [block, size](const range& r) {
        return r.start >= static_cast<const char*>(block) && r.start < static_cast<const char*>(block) + size;
    });
    ::operator delete(block, page_alignment);
}

// As the system's: page-aligned and inside a block handed out, or a stray.
void prepare(void* start, std::size_t size)
{
    const auto* p = static_cast<const char*>(start);
    const range* block = block_holding(p, size);
    if (!block || size == 0 || (p - block->start) % 4096 != 0)
        ++strays;
    prepared.push_back({p, size});
}

}  // namespace

void reset(int fail_at)
{
    fail_request = fail_at;
    request_count = 0;
    outstanding_bytes = 0;
    prepared.clear();
    strays = 0;
}

int requests()
{
    return request_count;
}

std::size_t outstanding()
{
    return outstanding_bytes;
}

std::size_t block_size_of(const void* p)
{
    const range* block = block_holding(static_cast<const char*>(p), 1);
    return block ? block->size : 0;
}

const void* block_start_of(const void* p)
{
    const range* block = block_holding(static_cast<const char*>(p), 1);
    return block ? block->start : nullptr;
}

std::size_t prepared_in_block_of(const void* p)
{
    const range* block = block_holding(static_cast<const char*>(p), 1);
    std::size_t total = 0;
    for (const range& r : prepared)
        if (block && block->holds(r.start, r.size))
            total += r.size;
    return total;
}

bool is_prepared(const void* p, std::size_t size)
{
    const auto* cursor = static_cast<const char*>(p);
    const char* end = cursor + size;
    while (cursor < end) {
        const range* covering = nullptr;
        for (const range& r : prepared)
            if (r.holds(cursor, 1))
                covering = &r;
        if (!covering)
            return false;
        cursor = covering->start + covering->size;
    }
    return true;
}

int stray_prepares()
{
    return strays;
}

const page_source source{allocate, release, prepare};

}  // namespace counted_pages
