// A new file that takes a place in one rename once it is complete, synced so
// that a power cut finds the old file or the new one whole.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"
#include "platform/path_walk_posix.hpp"
#include "platform/rename_over.hpp"

#include <sys/stat.h>

namespace platform {

// Creates the file that is to take the place that the walk `at` names, of
// the old file `old` there, or of none where `old` is none and the output
// is new: unnamed where Linux offers it, so that a killed run leaves
// nothing behind, and otherwise under a fresh hidden name, with the rights
// the walk found there. A replacement is readable by its owner alone until
// its close and has the old file's owner, group, extended attributes and
// flags; a new output has what the system gives a new file. False where the
// folder cannot be synced, takes no new name or gives up none (append-only
// or immutable), or where the new file cannot be given all the old one
// carries; nothing is left behind then.
bool start_rename_over(const walked& at, descriptor& old, output_file& out);

}  // namespace platform
