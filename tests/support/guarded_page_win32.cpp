#include "guarded_page.hpp"

#include <windows.h>

#include <cstdint>
#include <stdexcept>

guarded_page::guarded_page(bool odd)
{
    void* block = VirtualAlloc(nullptr, 3 * size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block)
        throw std::runtime_error("VirtualAlloc failed");
    block_ = static_cast<char*>(block);
    bool first_is_odd = (reinterpret_cast<std::uintptr_t>(block_) / size) % 2 != 0;
    start_ = first_is_odd == odd ? block_ : block_ + size;
    DWORD old;
    if (!VirtualProtect(start_ + size, size, PAGE_NOACCESS, &old))
        throw std::runtime_error("VirtualProtect failed");
}

guarded_page::~guarded_page()
{
    VirtualFree(block_, 0, MEM_RELEASE);
}
