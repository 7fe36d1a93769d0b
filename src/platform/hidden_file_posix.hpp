// The files in which a new list waits beside the old one, under a hidden
// name, until it takes the old one's place or is copied over it.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/path_walk_posix.hpp"

#include <string>

namespace platform {

// The folder that holds what `at` names, open for reading, so that a file
// may wait there under a hidden name and the folder take a sync; -1 where
// it may be searched but not read, or where it can take or give up no name
// (append-only or immutable).
int open_list_folder(const walked& at);

// Creates a file of `mode` under a fresh hidden name beside `name` in
// `folder`, with the rights of `as`, never through a name that is there
// already. False with errno where the folder takes none.
bool create_hidden(int folder, const std::string& name, mode_t mode, const acting& as, descriptor& file,
                   std::string& hidden);

}  // namespace platform
