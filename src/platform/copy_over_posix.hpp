// Where the old file cannot be replaced faithfully, the new list is staged
// whole and copied over the old file once it is complete: beside the list
// where its folder takes a file, so that a copy that breaks the old list
// leaves the new one whole there, and in memory where it takes none.
#pragma once

#include "platform/copy_over.hpp"
#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"
#include "platform/identity_posix.hpp"
#include "platform/path_walk_posix.hpp"

#include <string>

namespace platform {

// Stages the output, to go over `old`, which the walk `at` found, on close,
// with the rights the walk found there. False when the list can be staged
// nowhere.
bool start_copy_over(const walked& at, descriptor& old, output_file& out);

// Copies the complete new list in `source` over the file `old`. The space
// for all of it is reserved first, so that a full disk stops the run while
// the old list is still whole; the copy is synced before it counts as done.
copy_result copy_over(int old, int source);

// What keeps runs from copying over a list while another copies over it or
// reads it: a lock on a file of its own beside the list, which no one who
// may merely read the list can open, and so none can hold a run up with.
// The lock file is its maker's alone, and goes with its last holder.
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
