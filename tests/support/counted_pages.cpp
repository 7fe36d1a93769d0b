#include "support/counted_pages.hpp"

namespace counted_pages {

namespace {

int fail_request = 0;
int request_count = 0;
std::size_t outstanding_bytes = 0;

void* allocate(std::size_t size)
{
    if (++request_count == fail_request)
        return nullptr;
    void* block = system_pages.allocate(size);
    if (block)
        outstanding_bytes += size;
    return block;
}

void release(void* block, std::size_t size)
{
    outstanding_bytes -= size;
    system_pages.release(block, size);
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
