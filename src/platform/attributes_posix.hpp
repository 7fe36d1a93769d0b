// What a new file takes from the file it replaces, beside its bytes and its
// mode: the owner and group, the extended attributes (the access ACL among
// them) and the file flags that chattr sets.
#pragma once

#include <optional>

#include <sys/stat.h>

namespace platform {

// The file flags of `fd`, 0 where its file system keeps no flags; none
// when they cannot be told.
std::optional<int> file_flags(int fd);

// Gives `to` the owner, group, extended attributes and owner-settable file
// flags of `from`, whose description is `info`. False where any of them
// cannot be given, but for an owner and group that a run that has taken
// another user's identity (`as_another`) may not give: `to` stays that
// user's then, as it would had that user replaced the file itself.
bool carry_attributes(int from, int to, const struct stat& info, bool as_another);

}  // namespace platform
