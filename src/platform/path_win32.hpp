// Where a path leads on Windows, told from full paths and open handles.
#pragma once

#include "platform/files.hpp"
#include "platform/handle_win32.hpp"

#include <string>

namespace platform {

// A file by its volume's serial number and its index there.
file_id id_of(const BY_HANDLE_FILE_INFORMATION& info);

// Whether the file at `path` is `id`: a look that asks for no access, so
// that no other opener's share mode refuses it.
bool names_file(const std::string& path, const file_id& id);

// `path` made full against the working folder.
std::string full_path(const char* path);

// The path of the file that `file` has open, every link followed, so that a
// list reached through a symlink is replaced where it lies and the link
// stays a link; empty where the system cannot tell.
std::string final_path(HANDLE file);

// Whether `path`, whose full path is `place`, names the input's file, `id`,
// or the place that the input's path led to, `input_place`: another run may
// have replaced the input there since.
bool names_input(const char* path, const std::string& place, const file_id& id, const std::string& input_place);

}  // namespace platform
