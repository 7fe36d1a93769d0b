// A new file beside the old one, flushed and moved over it once complete.
#pragma once

#include "platform/handle_win32.hpp"
#include "platform/replace.hpp"

#include <string>

namespace platform {

// Creates the new file under a fresh hidden name beside `target`, the old
// file's full path, which `info` describes. False with the system's error
// when the folder takes no new file.
bool start_replacement(const std::string& target, const BY_HANDLE_FILE_INFORMATION& info, output_file& out);

// Flushes the new file and moves it over the old one when `complete`; where
// the system refuses to replace a file that is held open, copies it into
// the old one. The new file goes in every case. False when the list's path
// does not hold the whole new list.
bool finish_replacement(output_file& out, bool complete);

}  // namespace platform
