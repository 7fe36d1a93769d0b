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

// Opens an existing file for reading only, sharing it for reading, writing
// and deletion, so that the output may replace it. False when it cannot be
// opened or is a folder.
bool open_for_reading(const char* path, file_handle& file);

// Creates or truncates a file for writing only, sharing it for reading only.
bool create_for_writing(const char* path, file_handle& file);

// Copies what is left to read of `from` to `to`, where each one stands.
bool copy_rest(HANDLE from, HANDLE to);

}  // namespace platform
