// A list written beside the old one on Windows, from its start to its
// commit or abort: under a hidden name, flushed, then moved over the old
// file, or copied over it where no new file can take its place. The old
// file is never cut before the new list is whole.
#pragma once

#include "platform/handle_win32.hpp"
#include "platform/replacement.hpp"

#include <optional>
#include <string>

namespace platform {

struct replacement {
    HANDLE old = INVALID_HANDLE_VALUE;  // the old file, open for writing, for a copy over it
    std::string path;                   // the old file's full path, every link followed
    std::string hidden;                 // the new list's full path, under its hidden name
    file_id id;                         // the old file, looked at again before the new one moves over it
    DWORD attributes = 0;               // the old file's attributes, which a new file takes on commit

    replacement() = default;
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;
    ~replacement()
    {
        if (old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
    }
};

// Starts the list that is to take the place of the old file `old`, open for
// writing and described by `info`, at the full path `path`, every link
// followed; `old` is the replacement's once it has started.
//
// A move over it: the new file is made under a fresh hidden name beside the
// old one, with all that the old file carries but its attributes, which it
// takes on commit. None where the folder takes no new file or the new file
// cannot carry it all; nothing is left behind then.
//
// A copy over it: the list is staged whole under a hidden name beside the
// old file, or, where that folder takes no new file, in the system's folder
// for temporary files. None when neither takes it.
std::optional<output_file> start_replacement(HANDLE old, const std::string& path,
                                             const BY_HANDLE_FILE_INFORMATION& info, output_kind way);

}  // namespace platform
