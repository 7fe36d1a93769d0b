// Where a path leads on a POSIX system, followed one part at a time from
// folders held open, so that each step is decided on what the kernel
// opened. No link leads a run out of the files of the user who made it.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"

#include <string>
#include <vector>

#include <sys/stat.h>

namespace platform {

// Where a path led.
struct walked {
    descriptor folder;           // the folder that holds the last part, opened O_PATH
    struct stat folder_info {};  // what that folder is
    std::string name;            // the last part's name in it
    descriptor file;             // what lies there, opened O_PATH, when the walk found it
    struct stat info {};         // what that is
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
// Where the path passes through a folder or a link of a user who is neither
// root nor the runner, a file of more than one link that this user does not
// own may be another's linked in, and is refused, as is a link of more than
// one; whatever protected_hardlinks says. A pipe, socket or device is found
// only where root or the runner owns it, so that no run waits on another
// user's.
walk_end walk(const char* path, walked& at);

// Whether the file that `at` found may be opened for writing: in a sticky
// folder that others may write, a file or a pipe that is neither the
// runner's nor the folder owner's is not, as the kernel's protected_regular
// and protected_fifos have it at their strictest.
bool may_write(const walked& at);

enum class opened_as { opened, changed, failed };

// Opens the file that `at` found with `flags`: again from the walk's own
// descriptor, through /proc, or, where there is no /proc, by its name in its
// folder, never through a link and never waiting for a pipe's other end;
// then `changed` when the name holds another file by then. `failed` with
// errno.
opened_as open_walked(const walked& at, int flags, descriptor& file);

// Whether `path` leads again to the file that `at` found, at the same place.
bool still_leads(const char* path, const walked& at);

}  // namespace platform
