// What an output that takes a file's place keeps of it on POSIX until its
// close, and what the input holds until it has been read.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"
#include "platform/identity_posix.hpp"

#include <string>

#include <sys/types.h>

namespace platform {

struct old_file {
    descriptor file;     // the old file, open for writing; none where the output is new
    descriptor folder;   // the folder that holds it, open for reading; none for a list staged in memory
    std::string name;    // the old file's name in the folder, for a rename over it
    std::string hidden;  // the new list's hidden name beside it, once it has one
    mode_t mode = 0;     // the old file's permission bits, which a new file takes on close
    acting as;           // whose rights the run has in the folder
};

struct read_guard {
    descriptor lock;    // the shared lock on the lock file beside the input
    descriptor folder;  // the folder that holds both
    std::string name;   // the input's name there
    acting as;          // whose rights the run has in the folder
};

}  // namespace platform
