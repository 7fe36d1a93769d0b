// The files in which a new list waits beside the old one, under a hidden
// name, until it takes the old one's place or is copied over it.
#pragma once

#include "platform/handle_win32.hpp"

#include <string>

namespace platform {

// Creates a new file under a fresh hidden name beside `name` in `folder`
// (which ends in a separator), open for reading and writing; `new_file` and
// `new_path` say what was made. False with the system's error when none
// could be made.
bool create_hidden(const std::string& folder, const std::string& name, HANDLE& new_file, std::string& new_path);

}  // namespace platform
