#include "platform/attributes_posix.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

// The names of a file's extended attributes, each ended by a NUL; empty
// where the file system keeps none.
bool attribute_names(int fd, std::string& names)
{
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.assign(static_cast<std::size_t>(size), '\0');
        size = ::flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE)  // grown since it was measured: measure again
            return false;
    }
}

// Calls `each` with every name of a list from attribute_names; false as
// soon as a call is.
template <class name_call> bool each_name(const std::string& names, name_call each)
{
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1)
        if (!each(names.c_str() + at))
            return false;
    return true;
}

// Whether `names`, a list from attribute_names, holds `name`.
bool holds_name(const std::string& names, const char* name)
{
    bool found = false;
    each_name(names, [&](const char* listed) {
        found = std::strcmp(listed, name) == 0;
        return !found;
    });
    return found;
}

bool attribute_value(int fd, const char* name, std::string& value)
{
    ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0)
        return false;
    value.resize(static_cast<std::size_t>(size));
    size = ::fgetxattr(fd, name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return size >= 0;
}

// Gives `to` the extended attributes of `from` exactly: the access ACL is
// one of them, and one that `to` took from its folder's default ACL goes.
// One that both carry is set to the old value only where it differs, and
// never removed: SELinux lets no program remove a file's label, and the
// label of a new file is most often the old one's already.
bool copy_attributes(int from, int to)
{
    std::string old_names;
    std::string new_names;
    std::string value;
    std::string present;
    return attribute_names(from, old_names) && attribute_names(to, new_names) &&
           each_name(new_names,
                     [&](const char* name) { return holds_name(old_names, name) || ::fremovexattr(to, name) == 0; }) &&
           each_name(old_names, [&](const char* name) {
               if (!attribute_value(from, name, value))
                   return false;
               if (holds_name(new_names, name) && attribute_value(to, name, present) && present == value)
                   return true;
               return ::fsetxattr(to, name, value.data(), value.size(), 0) == 0;
           });
}

// Gives `to` the flags of `from` that a file's owner may set.
bool copy_flags(int from, int to)
{
    std::optional<int> old_flags = file_flags(from);
    std::optional<int> new_flags = file_flags(to);
    if (!old_flags || !new_flags)
        return false;
    int wanted = (*new_flags & ~FS_FL_USER_MODIFIABLE) | (*old_flags & FS_FL_USER_MODIFIABLE);
    return wanted == *new_flags || ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
}

}  // namespace

std::optional<int> file_flags(int fd)
{
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        return flags;
    if (errno == ENOTTY || errno == ENOTSUP)
        return 0;
    return std::nullopt;
}

bool carry_attributes(int from, int to, const struct stat& info, bool as_another)
{
    struct stat new_info;
    return ::fstat(to, &new_info) == 0 &&
           ((new_info.st_uid == info.st_uid && new_info.st_gid == info.st_gid) ||
            ::fchown(to, info.st_uid, info.st_gid) == 0 || (as_another && errno == EPERM)) &&
           copy_attributes(from, to) && copy_flags(from, to);
}

}  // namespace platform
