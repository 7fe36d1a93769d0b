// A new file beside the old one, flushed and moved over it once complete.
#pragma once

#include "platform/handle_win32.hpp"
#include "platform/replace.hpp"

#include <string>

namespace platform {

// Creates the new file under a fresh hidden name beside `target`, the old
// file's full path, with all that the old file `old` carries but its
// attributes, which it takes on close. False where the folder takes no new
// file or the new file cannot carry it all; nothing is left behind then.
bool start_replacement(const std::string& target, HANDLE old, output_file& out);

// Flushes the new file and moves it over the old one on commit, once
// the list's name is seen to hold the old file still; where the system
// refuses the move, copies it over the old file instead. The new file goes,
// but where that copy broke the old list: it is then the only whole copy
// of the new one. False when the list's path does not hold the whole new
// list.
bool finish_replacement(output_file& out, close_action action);

}  // namespace platform
