// Where a path leads on a POSIX system, followed one part at a time from
// folders held open, so that each step is decided on what the kernel
// opened, and whose rights the run has there.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"
#include "platform/identity_posix.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace platform {

// A name in a folder, the folder told by its device and inode, not by the
// spelling of a path.
struct file_place {
    std::uint64_t volume = 0;
    std::uint64_t folder = 0;
    std::string name;

    bool operator==(const file_place&) const = default;
};

enum class walk_end {
    found,    // `info` is what the path leads to
    missing,  // nothing has the last part's name in `folder`: it may be created there
    refused,  // no such folder, no right to search it, a loop, a folder where a file
              // is wanted, a link that is not to be followed, two other users on the
              // way, or the run's budget spent
};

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
    // Whose rights the run has past the folders and links on the way, and
    // so for the file and its folder: none for its own.
    acting as;
    // Each place that the path named as its last part, every link there
    // followed: the first is the path's own name, the last where the file lies.
    std::vector<file_place> route;
    walk_end end = walk_end::refused;
};

// Follows `path` from the working folder, or from the root, as the kernel
// would, but as the user whose rights hold at each step: past a folder that
// another user owns or may write (writers_of), or an entry of a sticky
// folder that another user owns, every later step is that user's, as the
// steps along a link found there are; past two such users the walk
// refuses. In a sticky folder that anyone may write, only the runner's
// links and the folder owner's are followed, as the kernel's
// protected_symlinks has it. A pipe, socket or device is found only where
// root or the runner owns it, so that no run waits on another user's.
walked walk(const char* path);

// Whether the file that `at` found may be opened for writing: in a sticky
// folder that others may write, a file or a pipe that is neither the
// runner's nor the folder owner's is not, as the kernel's protected_regular
// and protected_fifos have it at their strictest.
bool may_write(const walked& at);

// What one try came to: done, or to be made again, as what it looked at
// changed under it, or failed.
enum class attempt { done, again, failed };

// Opens the file that `at` found with `flags`, with the rights the walk
// found there: again from the walk's own descriptor, through /proc, or,
// where there is no /proc, by its name in its folder, never through a
// link; then `again` when the name holds another file by then. A pipe is
// opened once its other end is there, within the run's budget.
attempt open_walked(const walked& at, int flags, descriptor& file);

// Whether `path` leads again to the file that `at` found, at the same place.
bool still_leads(const char* path, const walked& at);

}  // namespace platform
