#include "guarded_page.hpp"

#include <windows.h>

#include <stdexcept>

guarded_page::guarded_page()
{
    void* block = VirtualAlloc(nullptr, 2 * size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block)
        throw std::runtime_error("VirtualAlloc failed");
    start_ = static_cast<char*>(block);
    DWORD old;
    if (!VirtualProtect(start_ + size, size, PAGE_NOACCESS, &old))
        throw std::runtime_error("VirtualProtect failed");
}

guarded_page::~guarded_page()
{
    VirtualFree(start_, 0, MEM_RELEASE);
}
