// Where a path leads on a POSIX system, followed one part at a time from
// folders held open, so that each step is decided on what the kernel
// opened. No link leads a run out of the files of the user who made it.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/replace.hpp"

#include <string>
#include <vector>

#include <sys/stat.h>

namespace platform {

// Where a path led.
struct walked {
    descriptor folder;    // the folder that holds the last part, opened O_PATH
    std::string name;     // the last part's name in it
    struct stat info {};  // what lies there, when the walk found it
    // The last part is a link of /proc, which the kernel alone can follow:
    // `info` is what it leads to, and the name is the link's.
    bool kernel_link = false;
    // Each place that the path named as its last part, every link there
    // followed: the first is the path's own name, the last where the file lies.
    std::vector<file_place> route;
};

enum class walk_end {
    found,    // `info` is what the path leads to
    missing,  // nothing has the last part's name in `folder`: it may be created there
    refused,  // no such folder, no right to search it, a loop, a folder where a file
              // is wanted, or a link that would lead out of its owner's files
};

// Follows `path` from the working folder, or from the root. A link that
// root or the running user owns is followed as the kernel follows it; one
// that another user owns leads only to a file of that user's, or, where
// the file does not exist yet, into a folder of that user's; and in a
// sticky folder that anyone may write, only the runner's links and the
// folder owner's are followed, as the kernel's protected_symlinks has it.
walk_end walk(const char* path, walked& at);

enum class opened_as { opened, changed, failed };

// Opens the file that `at` found, by its name in its folder, with `flags`;
// `changed` when the name holds another file by then, `failed` with errno.
opened_as open_walked(const walked& at, int flags, descriptor& file);

// Whether `path` leads again to the file that `at` found, at the same place.
bool still_leads(const char* path, const walked& at);

}  // namespace platform
