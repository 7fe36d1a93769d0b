#include "support/counted_pages.hpp"

#include <cstring>
#include <new>

namespace counted_pages {

namespace {

constexpr std::align_val_t page_alignment{4096};

int fail_request = 0;
int request_count = 0;
std::size_t outstanding_bytes = 0;

void* allocate(std::size_t size)
{
    if (++request_count == fail_request)
        return nullptr;
    outstanding_bytes += size;
    // Filled with LF, the byte that misleads most a read past what was stored.
    return std::memset(::operator new(size, page_alignment), '\n', size);
}

void release(void* block, std::size_t size)
{
    outstanding_bytes -= size;
    ::operator delete(block, page_alignment);
}

}  // namespace

void reset(int fail_at)
{
    fail_request = fail_at;
    request_count = 0;
    outstanding_bytes = 0;
}

int requests()
{
    return request_count;
}

std::size_t outstanding()
{
    return outstanding_bytes;
}

const page_source source{allocate, release};

}  // namespace counted_pages
