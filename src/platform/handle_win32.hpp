// Handles as the Windows files of the platform layer hold them.
#pragma once

#include "platform/platform.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {

inline HANDLE handle_of(file_handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

inline file_handle file_of(HANDLE handle)
{
    return reinterpret_cast<file_handle>(handle);
}

}  // namespace platform
