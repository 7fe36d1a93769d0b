// What an in-place output keeps of the old file on POSIX until its close.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"

#include <string>

#include <sys/types.h>

namespace platform {

struct old_file {
    descriptor file;     // the old file, open for writing
    descriptor folder;   // the folder that holds it, open for reading; none for a list staged in memory
    std::string name;    // the old file's name in the folder, for a rename over it
    std::string hidden;  // the new list's hidden name beside it, once it has one
    mode_t mode = 0;     // the old file's permission bits, which a new file takes on close
};

}  // namespace platform
