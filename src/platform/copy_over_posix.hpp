// Where the old file cannot be replaced faithfully, the new list is staged
// whole and copied over the old file once it is complete: beside the list
// where its folder takes a file, so that a copy that breaks the old list
// leaves the new one whole there, and in memory where it takes none.
#pragma once

#include "platform/copy_over.hpp"
#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"
#include "platform/path_walk_posix.hpp"

#include <string>

namespace platform {

// The folder that holds the file that `at` found, open for reading, so
// that a file may wait there under a hidden name and the folder take a
// sync; -1 where it may be searched but not read, or where it can take or
// give up no name (append-only or immutable).
int open_list_folder(const walked& at);

// Creates a file under a fresh hidden name beside `name` in `folder`,
// readable and writable by its owner alone, never through a name that is
// there already. False with errno where the folder takes none.
bool create_hidden(int folder, const std::string& name, descriptor& file, std::string& hidden);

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
