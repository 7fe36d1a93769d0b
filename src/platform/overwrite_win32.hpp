// Where the system refuses to replace a file that is held open, the
// complete new file is copied into the old one, which is written in place.
#pragma once

#include <string>

namespace platform {

// Copies the file at `from` into the file at `to`, and flushes it.
bool copy_into(const std::string& from, const std::string& to);

}  // namespace platform
