// How an output that names the input ends, which each system's files
// define and close_output chooses between: on commit the replacement takes
// the old file's place, or the staged list is copied over the old file; on
// abort the old file is left as it was. False when the list's place does
// not hold the whole new list.
#pragma once

#include "platform/replace.hpp"

namespace platform {

// What a copy of the staged list over the old file left there.
enum class copy_result {
    copied,  // the whole new list
    intact,  // the old bytes, as they were
    broken,  // neither: the copy failed part way, and the staged list is kept
};

bool finish_replacement(output_file& out, close_action action);
bool finish_overwrite(output_file& out, close_action action);

}  // namespace platform
