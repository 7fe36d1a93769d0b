#include "platform/identity_posix.hpp"

#include "platform/descriptor_posix.hpp"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

// An access ACL as the kernel keeps it in its extended attribute: a version,
// then entries of a tag, permission bits and an ID, each little-endian.
constexpr std::size_t acl_header = 4;
constexpr std::size_t acl_entry = 8;
enum acl_tag : unsigned {
    owner_entry = 0x01,
    user_entry = 0x02,
    owning_group_entry = 0x04,
    group_entry = 0x08,
    mask_entry = 0x10,
    others_entry = 0x20,
};

struct acl_line {
    unsigned tag;
    unsigned bits;
    std::uint32_t id;
};

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Calls `each` with every entry of `acl`; false where it is not an ACL.
template <class entry_call> bool each_acl_line(const std::string& acl, entry_call each)
{
    if (acl.size() < acl_header || (acl.size() - acl_header) % acl_entry != 0 || little_endian(acl, 0, 4) != 2)
        return false;
    for (std::size_t at = acl_header; at < acl.size(); at += acl_entry)
        each(acl_line{little_endian(acl, at, 2), little_endian(acl, at + 2, 2) & 7U, little_endian(acl, at + 4, 4)});
    return true;
}

// The access ACL of what `fd` opened, empty where it has none; false where
// it cannot be read. A path descriptor takes no calls on attributes: /proc
// names it, or, without /proc, a folder is opened again from it.
bool read_acl(int fd, std::string& acl)
{
    constexpr const char* name = "system.posix_acl_access";
    std::string path;
    descriptor folder;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    if (flags & O_PATH) {
        path = descriptor_path(fd);
        if (::access(path.c_str(), F_OK) != 0) {
            path.clear();
            folder.reset(open_at(fd, ".", O_RDONLY | O_DIRECTORY));
            if (!folder)
                return false;
            fd = folder.get();
        }
    }
    auto get = [&](char* into, std::size_t size) {
        return path.empty() ? ::fgetxattr(fd, name, into, size) : ::getxattr(path.c_str(), name, into, size);
    };
    acl.clear();
    for (;;) {
        ssize_t size = get(nullptr, 0);
        if (size < 0)
            return errno == ENODATA || errno == ENOTSUP;
        acl.resize(static_cast<std::size_t>(size));
        size = get(acl.data(), acl.size());
        if (size >= 0) {
            acl.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE)  // grown since it was measured: measure again
            return false;
    }
}

constexpr identity no_rights{nobody, no_group};

// Root's group counts as root's own: its members may do what root may.
gid_t group_of(gid_t group)
{
    return group == 0 ? no_group : group;
}

}  // namespace

acting owner_of(const struct stat& entry)
{
    if (entry.st_uid == 0 || entry.st_uid == ::geteuid())
        return std::nullopt;
    return identity{entry.st_uid, group_of(entry.st_gid)};
}

acting writers_of(int fd, const struct stat& folder)
{
    const mode_t mode = folder.st_mode;
    if (mode & S_ISVTX)
        return std::nullopt;
    if (mode & S_IWOTH)
        return no_rights;
    if (mode & S_IWGRP) {
        // With an ACL, the group's bits are its mask, and the entries say
        // who may write.
        std::string acl;
        bool named_writer = false;
        bool group_writes = true;
        const uid_t runner = ::geteuid();
        if (!read_acl(fd, acl) || (!acl.empty() && !each_acl_line(acl, [&](const acl_line& line) {
                // Root's and the runner's own entries, and root's group's,
                // name no other user.
                bool other = line.tag == user_entry ? line.id != 0 && line.id != runner
                                                    : line.tag == group_entry && line.id != 0;
                if (other && (line.bits & to_write))
                    named_writer = true;
                if (line.tag == owning_group_entry)
                    group_writes = (line.bits & to_write) != 0;
            })))
            return no_rights;  // unsure who may
        if (named_writer)
            return no_rights;
        if (group_writes && folder.st_gid != 0)
            return identity{nobody, folder.st_gid};
    }
    return owner_of(folder);
}

bool narrow(acting& so_far, const acting& place)
{
    if (!place)
        return true;
    if (!so_far) {
        so_far = place;
        return true;
    }
    const identity& a = *so_far;
    const identity& b = *place;
    if (a.user != b.user && a.user != nobody && b.user != nobody)
        return false;
    so_far = identity{a.user == b.user ? a.user : nobody, a.group == b.group ? a.group : no_group};
    return true;
}

acting_as::acting_as(const acting& as) : as_(as)
{
    if (!as_ || ::geteuid() != 0)
        return;
    // Root's other groups would lend their rights to the identity; root
    // itself needs none of them.
    static bool groups_dropped = ::setgroups(0, nullptr) == 0;
    if (!groups_dropped)
        return;
    // Each call returns the ID that was; one that is invalid here (-1)
    // changes nothing.
    was_group_ = ::setfsgid(as_->group);
    was_user_ = ::setfsuid(as_->user);
    switched_ = ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(as_->user) &&
                ::setfsgid(static_cast<gid_t>(-1)) == static_cast<int>(as_->group);
    if (!switched_) {
        ::setfsuid(static_cast<uid_t>(was_user_));
        ::setfsgid(static_cast<gid_t>(was_group_));
    }
}

acting_as::~acting_as()
{
    if (switched_) {
        ::setfsuid(static_cast<uid_t>(was_user_));
        ::setfsgid(static_cast<gid_t>(was_group_));
    }
}

bool acting_as::permits(int fd, const struct stat& target, int want) const
{
    if (!as_ || switched_)
        return true;
    std::string acl;
    return read_acl(fd, acl) && allowed(*as_, target, acl, want);
}

bool allowed(const identity& who, const struct stat& info, const std::string& acl, int want)
{
    const mode_t mode = info.st_mode;
    auto grants = [want](unsigned bits) { return (bits & static_cast<unsigned>(want)) == static_cast<unsigned>(want); };
    if (who.user == info.st_uid)
        return grants((mode >> 6) & 7);
    if (acl.empty())
        return grants(who.group == info.st_gid ? (mode >> 3) & 7 : mode & 7);
    unsigned mask = 7;
    std::optional<unsigned> named;
    bool group_matched = false;
    bool group_grants = false;
    unsigned others = 0;
    std::optional<unsigned> group_bits[2];
    bool well_formed = each_acl_line(acl, [&](const acl_line& line) {
        switch (line.tag) {
        case user_entry:
            if (line.id == who.user)
                named = line.bits;
            break;
        case owning_group_entry:
            if (who.group == info.st_gid)
                group_bits[0] = line.bits;
            break;
        case group_entry:
            if (line.id == who.group)
                group_bits[1] = line.bits;
            break;
        case mask_entry:
            mask = line.bits;
            break;
        case others_entry:
            others = line.bits;
            break;
        default:
            break;
        }
    });
    if (!well_formed)
        return false;
    if (named)
        return grants(*named & mask);
    for (const auto& bits : group_bits) {
        if (bits) {
            group_matched = true;
            group_grants = group_grants || grants(*bits & mask);
        }
    }
    return group_matched ? group_grants : grants(others);
}

}  // namespace platform
