// Where the old file cannot be replaced faithfully, the new list is staged
// whole and copied over the old file once it is complete: beside the list
// where its folder takes a file, so that a copy that breaks the old list
// leaves the new one whole there, and in memory where it takes none.
#pragma once

#include "platform/copy_over.hpp"
#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"
#include "platform/path_walk_posix.hpp"

namespace platform {

// Stages the output, to go over `old`, which the walk `at` found, on close,
// and takes an exclusive lock on `old`, which keeps other runs from reading
// it half overwritten. False when the list can be staged nowhere or the
// lock is refused.
bool start_copy_over(const walked& at, descriptor& old, output_file& out);

// Copies the complete new list in `source` over the file `old`. The space
// for all of it is reserved first, so that a full disk stops the run while
// the old list is still whole; the copy is synced before it counts as done.
copy_result copy_over(int old, int source);

}  // namespace platform
