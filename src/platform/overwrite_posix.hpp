// Where the old file cannot be replaced faithfully, the new list is staged
// whole in memory and copied over the old file once it is complete.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/finish_output.hpp"
#include "platform/replace.hpp"

namespace platform {

// Stages the output in memory, to go over `old` on close, and takes an
// exclusive lock on `old`, which keeps other runs from reading it half
// overwritten. False when no memory file can be made or the lock is refused.
bool start_overwrite(descriptor& old, output_file& out);

// Copies the complete new list in `source` over the file `old`. The space
// for all of it is reserved first, so that a full disk stops the run while
// the old list is still whole; the copy is synced before it counts as done.
bool copy_over(int old, int source);

}  // namespace platform
