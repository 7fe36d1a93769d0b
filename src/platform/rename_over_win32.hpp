// A new file beside the old one, flushed and moved over it once complete.
#pragma once

#include "platform/files.hpp"
#include "platform/handle_win32.hpp"
#include "platform/rename_over.hpp"

namespace platform {

// Creates the new file under a fresh hidden name beside the old file that
// `out.old` tells of, with all that the old file `old` carries but its
// attributes, which it takes on close. False where the folder takes no new
// file or the new file cannot carry it all; nothing is left behind then.
bool start_rename_over(HANDLE old, output_file& out);

}  // namespace platform
