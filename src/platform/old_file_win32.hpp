// What an in-place output keeps of the old file on Windows until its close,
// and what the input holds until it has been read: nothing but the file,
// whose share modes keep other writers out.
#pragma once

#include "platform/files.hpp"
#include "platform/handle_win32.hpp"

#include <string>

namespace platform {

struct old_file {
    HANDLE file = INVALID_HANDLE_VALUE;  // the old file, open for writing, for a copy over it
    std::string path;                    // the old file's full path, every link followed
    std::string hidden;                  // the new list's full path, under its hidden name
    file_id id;                          // the old file, looked at again before the new one moves over it
    DWORD attributes = 0;                // the old file's attributes, which a new file takes on close

    old_file() = default;
    old_file(const old_file&) = delete;
    old_file& operator=(const old_file&) = delete;
    ~old_file()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
};

struct read_guard {};

}  // namespace platform
