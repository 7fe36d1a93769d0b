// What a new file takes from the file it replaces, beside its bytes: the
// archive, hidden, system and not-indexed attributes, the security (owner,
// group and DACL), the creation time and the named streams.
#pragma once

#include "platform/handle_win32.hpp"

#include <string>

namespace platform {

// The attributes of the old file, described by `info`, that its
// replacement takes.
DWORD attributes_to_keep(const BY_HANDLE_FILE_INFORMATION& info);

// Gives the file at `path` the `attributes` kept from the old one.
bool give_kept_attributes(const std::string& path, DWORD attributes);

// Gives the new file `new_file`, at `new_path`, the old file's security where
// it differs (and reads it back, as a system may take another than it is
// given), its creation time and its named streams; `old` is the old file,
// at `old_path`, open for its security and attributes. False where one of
// them cannot be given.
bool carry_security_and_streams(HANDLE old, const std::string& old_path, HANDLE new_file, const std::string& new_path);

}  // namespace platform
