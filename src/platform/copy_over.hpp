// The way an in-place run ends where no new file can take the old one's
// place: the complete new list, staged, is copied over the old file. Each
// system's copy_over file defines it.
#pragma once

#include "platform/files.hpp"

namespace platform {

// What a copy of the staged list over the old file left there.
enum class copy_result {
    copied,  // the whole new list
    intact,  // the old bytes, as they were
    broken,  // neither: the copy failed part way, and the staged list is kept
};

// Copies the staged list over the old file on commit; leaves the old file
// as it was otherwise. False when the old file does not hold the whole new
// list.
bool finish_copy_over(output_file& out, close_action action);

}  // namespace platform
