// Whose rights a run has past a folder, how two such rights narrow, what
// owner, group, mode bits and an ACL let a user do, and the file-system
// identity a run takes on and gives back.
#include "platform/identity_posix.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using platform::acting;
using platform::identity;
using platform::no_group;
using platform::nobody;

constexpr uid_t game = 61001, player = 61002;
constexpr gid_t team = 61003;

struct stat described(uid_t user, gid_t group, mode_t mode)
{
    struct stat info {};
    info.st_uid = user;
    info.st_gid = group;
    info.st_mode = mode;
    return info;
}

// An access ACL as the kernel keeps it: a version, then (tag, permission
// bits, ID) entries, each little-endian, in the order of their tags.
struct acl_entry {
    std::uint16_t tag;
    std::uint16_t bits;
    std::uint32_t id;
};

std::string acl_of(const std::vector<acl_entry>& entries)
{
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.bits, 2);
        put(e.id, 4);
    }
    return bytes;
}

constexpr std::uint16_t owner_entry = 0x01, user_entry = 0x02, owning_group_entry = 0x04, group_entry = 0x08,
                        mask_entry = 0x10, others_entry = 0x20;
constexpr std::uint32_t no_id = 0xffffffff;

// What a user may do to a file: the owner's bits for its owner, a named
// user's entry under the mask, the group entries that the user's one group
// matches (and none other, even where the others' bits would allow), then
// the others' bits. An ACL that is not one allows nothing.
TEST(allowed, owner_group_mode_bits_and_acl_decide)
{
    using platform::to_read;
    using platform::to_search;
    using platform::to_write;
    const std::string named_game = acl_of({{owner_entry, 6, no_id},
                                           {user_entry, 6, game},
                                           {owning_group_entry, 4, no_id},
                                           {group_entry, 6, team},
                                           {mask_entry, 4, no_id},
                                           {others_entry, 0, no_id}});
    const std::string group_denies = acl_of(
        {{owner_entry, 6, no_id}, {owning_group_entry, 0, no_id}, {mask_entry, 7, no_id}, {others_entry, 4, no_id}});
    const std::string broken = acl_of({{owner_entry, 6, no_id}}).substr(0, 7);
    const std::string no_mask =
        acl_of({{owner_entry, 6, no_id}, {owning_group_entry, 4, no_id}, {others_entry, 4, no_id}});
    const std::string group_twice = acl_of({{owner_entry, 6, no_id},
                                            {owning_group_entry, 6, no_id},
                                            {group_entry, 4, team},
                                            {mask_entry, 7, no_id},
                                            {others_entry, 0, no_id}});
    const std::string others_read = acl_of({{owner_entry, 6, no_id},
                                            {owning_group_entry, 0, no_id},
                                            {group_entry, 6, team},
                                            {mask_entry, 7, no_id},
                                            {others_entry, 4, no_id}});
    constexpr uid_t far = 0x01000001;  // an ID past 24 bits, as a container's users have
    const std::string far_user = acl_of({{owner_entry, 6, no_id},
                                         {user_entry, 6, far},
                                         {user_entry, 0, far & 0xffffff},
                                         {owning_group_entry, 0, no_id},
                                         {mask_entry, 7, no_id},
                                         {others_entry, 0, no_id}});
    struct row {
        const char* what;
        identity who;
        struct stat info;
        std::string acl;
        int want;
        bool allowed;
    };
    const row rows[] = {
        {"the owner reads", {game, no_group}, described(game, 0, 0600), "", to_read, true},
        {"the owner writes a file it may only read", {game, no_group}, described(game, 0, 0444), "", to_write, false},
        {"the owner's bits, though the others may", {game, no_group}, described(game, 0, 0066), "", to_read, false},
        {"the group reads", {nobody, team}, described(0, team, 0640), "", to_read, true},
        {"the group writes a file it may only read", {nobody, team}, described(0, team, 0640), "", to_write, false},
        {"another group: the others' bits", {nobody, team}, described(0, 0, 0604), "", to_read, true},
        {"the group's bits, though the others may", {nobody, team}, described(0, team, 0604), "", to_read, false},
        {"a folder searched by the others", {nobody, no_group}, described(0, 0, 040711), "", to_search, true},
        {"a folder read and searched by the others",
         {nobody, no_group},
         described(0, 0, 040711),
         "",
         to_read | to_search,
         false},
        {"a named user under the mask", {game, no_group}, described(0, 0, 0640), named_game, to_read, true},
        {"a named user past the mask", {game, no_group}, described(0, 0, 0640), named_game, to_write, false},
        {"a named group under the mask", {nobody, team}, described(0, 0, 0640), named_game, to_read, true},
        {"a named group past the mask", {nobody, team}, described(0, 0, 0640), named_game, to_write, false},
        {"neither named: the others' entry", {player, no_group}, described(0, 0, 0640), named_game, to_read, false},
        {"the owning group's entry denies, though the others may",
         {nobody, 0},
         described(0, 0, 0674),
         group_denies,
         to_read,
         false},
        {"the owner, whatever the ACL", {0, 0}, described(0, 0, 0600), group_denies, to_read | to_write, true},
        {"an ACL that is not one", {nobody, team}, described(0, 0, 0644), broken, to_read, false},
        {"an ACL without a mask: the group's entry", {nobody, team}, described(0, team, 0644), no_mask, to_read, true},
        {"an ACL without a mask: the others' entry",
         {nobody, no_group},
         described(0, team, 0644),
         no_mask,
         to_read,
         true},
        {"the others' entry where no group matches",
         {player, no_group},
         described(0, 0, 0644),
         others_read,
         to_read,
         true},
        {"the owning group and a named entry for the same group: either grants",
         {nobody, team},
         described(0, team, 0660),
         group_twice,
         to_write,
         true},
        {"a named user past 24 bits", {far, no_group}, described(0, 0, 0640), far_user, to_write, true},
        {"a named user whose ID is another's low 24 bits",
         {far & 0xffffff, no_group},
         described(0, 0, 0640),
         far_user,
         to_read,
         false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(platform::allowed(r.who, r.info, r.acl, r.want), r.allowed) << r.what;
}

// Two rights narrowed to what both may do: the same user keeps its group
// where both share it; a user of no rights of its own is what any user
// could be; two different users are refused.
TEST(narrow, two_users_rights_to_what_both_may_do)
{
    struct row {
        const char* what;
        acting so_far, place, narrowed;
        bool accepted;
    };
    const identity as_game{game, game}, as_team{nobody, team}, as_no_one{nobody, no_group};
    const row rows[] = {
        {"none on the way", {}, {}, {}, true},
        {"the first user", {}, as_game, as_game, true},
        {"a place of no other user's", as_game, {}, as_game, true},
        {"the same user", as_game, as_game, as_game, true},
        {"the same user, another group", as_game, identity{game, team}, identity{game, no_group}, true},
        {"a user, then a group", as_game, as_team, as_no_one, true},
        {"a group, then a user", as_team, as_game, as_no_one, true},
        {"a group, then the same group", as_team, as_team, as_team, true},
        {"a group, then everyone", as_team, as_no_one, as_no_one, true},
        {"two users", as_game, identity{player, player}, as_game, false},
    };
    for (const auto& r : rows) {
        acting narrowed = r.so_far;
        EXPECT_EQ(platform::narrow(narrowed, r.place), r.accepted) << r.what;
        if (r.accepted) {
            EXPECT_EQ(narrowed, r.narrowed) << r.what;
        }
    }
}

// Whose a place is: a folder's, by who may change its entries; an entry's,
// by its owner; none where root or the runner alone may. The folder is
// described as the table has it; its ACL, where a row gives one, is the
// real folder's.
TEST(writers_of, a_folder_is_its_writers)
{
    const uid_t runner = ::geteuid();
    const uid_t other = runner == game ? player : game;
    const std::string group_only = acl_of(
        {{owner_entry, 7, no_id}, {owning_group_entry, 7, no_id}, {mask_entry, 7, no_id}, {others_entry, 5, no_id}});
    const std::string named_writer = acl_of({{owner_entry, 7, no_id},
                                             {user_entry, 7, player},
                                             {owning_group_entry, 5, no_id},
                                             {mask_entry, 7, no_id},
                                             {others_entry, 5, no_id}});
    const std::string named_reader = acl_of({{owner_entry, 7, no_id},
                                             {owning_group_entry, 7, no_id},
                                             {group_entry, 5, team},
                                             {mask_entry, 7, no_id},
                                             {others_entry, 5, no_id}});
    const std::string runner_only = acl_of({{owner_entry, 7, no_id},
                                            {user_entry, 7, runner},
                                            {owning_group_entry, 5, no_id},
                                            {group_entry, 7, 0},
                                            {mask_entry, 7, no_id},
                                            {others_entry, 5, no_id}});
    struct row {
        const char* what;
        struct stat folder;
        std::string acl;
        acting writers;
    };
    const row rows[] = {
        {"root's", described(0, 0, 040755), "", {}},
        {"the runner's", described(runner, team, 040755), "", {}},
        {"another user's", described(other, team, 040755), "", identity{other, team}},
        {"another user's, of root's group", described(other, 0, 040755), "", identity{other, no_group}},
        {"a group's", described(0, team, 040775), "", identity{nobody, team}},
        {"another user's, that its group may write", described(other, team, 040775), "", identity{nobody, team}},
        {"the runner's, that its group may write", described(runner, team, 040775), "", identity{nobody, team}},
        {"another user's, that root's group may write", described(other, 0, 040775), "", identity{other, no_group}},
        {"everyone's", described(0, 0, 040777), "", identity{nobody, no_group}},
        {"sticky: judged by its entries", described(0, 0, 041777), "", {}},
        {"an ACL that lets its group write", described(0, team, 040775), group_only, identity{nobody, team}},
        {"an ACL that lets a named user write", described(0, team, 040775), named_writer, identity{nobody, no_group}},
        {"an ACL with a named group that may only read", described(0, team, 040775), named_reader,
         identity{nobody, team}},
        {"an ACL in which only the runner may write", described(0, team, 040775), runner_only, {}},
    };
    temp_dir dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string skipped;
    for (const auto& r : rows) {
        ::removexattr(dir.path().c_str(), "system.posix_acl_access");
        if (!r.acl.empty() &&
            ::setxattr(dir.path().c_str(), "system.posix_acl_access", r.acl.data(), r.acl.size(), 0) != 0) {
            skipped += std::string(r.what) + ": no ACLs here (" + std::strerror(errno) + "); ";
            continue;
        }
        EXPECT_EQ(platform::writers_of(fd, r.folder), r.writers) << r.what;
    }
    ::close(fd);
    struct stat entry = described(other, team, 0100644);
    EXPECT_EQ(platform::owner_of(entry), (acting{identity{other, team}}));
    EXPECT_EQ(platform::owner_of(described(0, team, 0100644)), acting{});
    EXPECT_EQ(platform::owner_of(described(runner, team, 0100644)), acting{});
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Root takes on another user's file-system identity for a scope, and only
// its own where none is wanted; one inside another gives back the outer
// identity; the kernel judges then, so the run need not.
TEST(acting_as, takes_on_an_identity_for_its_scope)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to take another identity";
    auto fs_user = [] { return ::setfsuid(static_cast<uid_t>(-1)); };
    auto fs_group = [] { return ::setfsgid(static_cast<gid_t>(-1)); };
    struct stat secret = described(0, 0, 0100600);
    {
        platform::acting_as none{acting{}};
        EXPECT_EQ(fs_user(), 0);
        EXPECT_FALSE(none.taken());
    }
    {
        platform::acting_as outer{identity{game, team}};
        EXPECT_TRUE(outer.taken());
        EXPECT_EQ(fs_user(), static_cast<int>(game));
        EXPECT_EQ(fs_group(), static_cast<int>(team));
        EXPECT_TRUE(outer.permits(-1, secret, platform::to_read)) << "the kernel judges";
        {
            platform::acting_as inner{identity{nobody, no_group}};
            EXPECT_EQ(fs_user(), static_cast<int>(nobody));
        }
        EXPECT_EQ(fs_user(), static_cast<int>(game)) << "the inner scope gave back another";
        EXPECT_EQ(fs_group(), static_cast<int>(team));
    }
    EXPECT_EQ(fs_user(), 0);
    EXPECT_EQ(fs_group(), static_cast<int>(::getegid()));
}

}  // namespace
