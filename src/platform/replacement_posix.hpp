// A list written beside the old one on POSIX, from its start to its commit
// or abort: unnamed or under a hidden name, synced, then renamed over the
// old file, or copied over it where a rename cannot carry it; and the lock
// file beside a list that keeps runs from copying over it while another
// copies over it or reads it.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/identity_posix.hpp"
#include "platform/path_walk_posix.hpp"
#include "platform/replacement.hpp"

#include <optional>
#include <string>

#include <sys/types.h>

namespace platform {

struct replacement {
    descriptor old;      // the old file, open for writing; none where the output is new
    descriptor folder;   // the folder that holds it, open for reading; none for a list staged in memory
    std::string name;    // the old file's name in the folder
    std::string hidden;  // the new list's hidden name beside it, once it has one
    mode_t mode = 0;     // the old file's permission bits, which a new file takes on commit
    acting as;           // whose rights the run has in the folder
};

// Starts the list that is to take the place that the walk `at` names, of
// the old file `old` there, or of none where `old` is none and the output
// is new, with the rights the walk found there; `old` is the replacement's
// once it has started.
//
// A rename over it: the new file is unnamed where Linux offers it, so that a
// killed run leaves nothing behind, and otherwise under a fresh hidden name.
// A replacement is readable by its owner alone until its commit and has the
// old file's owner, group, extended attributes and flags; a new output has
// what the system gives a new file. None where the folder cannot be synced,
// takes no new name or gives up none (append-only or immutable), or where
// the new file cannot be given all the old one carries; nothing is left
// behind then.
//
// A copy over it, where the old file cannot be replaced faithfully: the new
// list is staged whole beside it where its folder takes a file, so that a
// copy that breaks the old list leaves the new one whole there, and in
// memory where it takes none. None when it can be staged nowhere.
std::optional<output_file> start_replacement(const walked& at, descriptor& old, output_kind way);

// The folder that holds what `at` names, open for reading, so that a file
// may wait there under a hidden name and the folder take a sync; none where
// it may be searched but not read, or where it can take or give up no name
// (append-only or immutable).
descriptor open_list_folder(const walked& at);

// What a try at the lock file beside a list came to. The lock file is its
// maker's alone, which no one who may merely read the list can open, and so
// none can hold a run up with; it goes with its last holder.
enum class copy_lock_end {
    held,     // the lock is the run's
    missing,  // the folder takes no lock file, or one there is not the run's to use
    refused,  // another run held it past the run's budget, or the system refused it
};

// Takes `kind` of lock on the lock file of the list `name` in `folder`,
// with the rights of `as`, making the file where it is not there yet.
copy_lock_end take_copy_lock(int folder, const std::string& name, lock_kind kind, const acting& as, descriptor& held);

// Gives up a lock from take_copy_lock, and removes the lock file where no
// other run holds it.
void give_up_copy_lock(int folder, const std::string& name, const acting& as, descriptor& held);

}  // namespace platform
