#include "guarded_page.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>

guarded_page::guarded_page(bool odd)
{
    void* block = mmap(nullptr, 3 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    block_ = static_cast<char*>(block);
    bool first_is_odd = (reinterpret_cast<std::uintptr_t>(block_) / size) % 2 != 0;
    start_ = first_is_odd == odd ? block_ : block_ + size;
    if (mprotect(start_ + size, size, PROT_NONE) != 0)
        throw std::runtime_error("mprotect failed");
}

guarded_page::~guarded_page()
{
    munmap(block_, 3 * size);
}
