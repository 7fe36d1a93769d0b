#include "guarded_page.hpp"

#include <sys/mman.h>

#include <stdexcept>

guarded_page::guarded_page()
{
    void* block = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    start_ = static_cast<char*>(block);
    if (mprotect(start_ + size, size, PROT_NONE) != 0)
        throw std::runtime_error("mprotect failed");
}

guarded_page::~guarded_page()
{
    munmap(start_, 2 * size);
}
