// Where a path leads on Windows, told from full paths and open handles.
#pragma once

#include "platform/handle_win32.hpp"
#include "platform/replace.hpp"

#include <string>

namespace platform {

// Whether two handles are of one file: its volume and its index there.
bool same_file(HANDLE a, HANDLE b);

// `path` made full against the working folder.
std::string full_path(const char* path);

// The path of the file that `file` has open, every link followed, so that a
// list reached through a symlink is replaced where it lies and the link
// stays a link; empty where the system cannot tell.
std::string final_path(HANDLE file);

// Whether `path`, whose full path is `place`, names the input's file, or the
// place that the input's path leads to now: another run may have replaced
// the input there since.
bool names_input(const char* path, const std::string& place, const open_input& input);

}  // namespace platform
