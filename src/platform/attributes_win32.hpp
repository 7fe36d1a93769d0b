// What a new file takes from the file it replaces, beside its bytes: the
// archive, hidden, system and not-indexed attributes.
#pragma once

#include "platform/handle_win32.hpp"

#include <string>

namespace platform {

// The attributes of the old file, described by `info`, that its
// replacement takes.
DWORD attributes_to_keep(const BY_HANDLE_FILE_INFORMATION& info);

// Gives the file at `path` the `attributes` kept from the old one.
bool give_attributes(const std::string& path, DWORD attributes);

}  // namespace platform
