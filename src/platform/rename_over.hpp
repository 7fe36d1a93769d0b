// The way an in-place run ends on every system where it can: the complete
// new file takes the old one's place in one rename (a move on Windows).
// Each system's rename_over file defines it.
#pragma once

#include "platform/files.hpp"

namespace platform {

// Renames the complete new file over the old one on commit; removes it
// otherwise. False when the list's place does not hold the whole new list.
bool finish_rename_over(output_file& out, close_action action);

}  // namespace platform
