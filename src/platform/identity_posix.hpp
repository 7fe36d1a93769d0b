// Whose rights a run has past the folders of other users. Past a folder
// that a user other than root or the runner owns or may write, a run does
// only what that user could do itself: where the runner may take another
// file-system identity, the kernel judges each call as that user's; where
// it may not, the run judges it by owner, group, mode bits and ACL first.
#pragma once

#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// A user whose rights a run takes on: the owner of a folder, with the
// folder's group, or a user of no rights of its own who belongs to a
// folder's group, or to no group at all.
struct identity {
    uid_t user;
    gid_t group;

    bool operator==(const identity&) const = default;
};

// The user of no rights of its own, and the group of no one: nobody and
// nogroup, by the numbers every Linux gives them.
constexpr uid_t nobody = 65534;
constexpr gid_t no_group = 65534;

// Whom a run acts as: none for the runner's own rights.
using acting = std::optional<identity>;

// Who may change the entries of the folder `folder`, opened as `fd`, as
// one identity: none where only root and the runner may; its owner where
// only the owner may; a member of its group where its group may (the owner
// taken to be one), and nobody where everyone may, or where an ACL lets a
// named user or group write. A sticky folder's entries are judged one by
// one, by owner_of.
acting writers_of(int fd, const struct stat& folder);

// Whose an entry, or a sticky folder, is: its owner's, with its group, or
// none where root or the runner owns it.
acting owner_of(const struct stat& entry);

// Narrows `so_far` to what `place` may do too: the same user keeps its
// group only where both share it; a user of no rights of its own is what
// any user could be. False where they are two different users: no run acts
// past both.
bool narrow(acting& so_far, const acting& place);

// What a call is about to do to a file or a folder, as access(2) counts it.
enum access_bits { to_search = 1, to_write = 2, to_read = 4 };

// Takes on the file-system identity of `as` for its lifetime, where the
// runner may: the kernel then judges every call as that user's, and files
// the run makes are that user's. Where the runner may not, the run's own
// rights stay, and `permits` judges each call before it is made. Inside
// another, it takes the same identity or none.
class acting_as {
public:
    explicit acting_as(const acting& as);
    acting_as(const acting_as&) = delete;
    acting_as& operator=(const acting_as&) = delete;
    ~acting_as();

    // Whether `want` of `target` (opened as `fd`; a path descriptor does) is
    // for the run to do: always where the run acts as itself or the kernel
    // judges; otherwise by the identity's owner, group, mode bits and ACL,
    // and false where they cannot be read.
    [[nodiscard]] bool permits(int fd, const struct stat& target, int want) const;

    // Whether the run has taken another user's identity: the files it makes
    // are that user's.
    [[nodiscard]] bool taken() const { return switched_; }

private:
    acting as_;
    bool switched_ = false;
    int was_user_ = 0;
    int was_group_ = 0;
};

// Whether `who` may do `want` to a file of `info` whose access ACL is
// `acl` (its extended attribute's bytes, empty where it has none): the
// owner's bits for its owner, then a named user's entry, then the group
// entries that `who`'s one group matches, then the others' bits.
bool allowed(const identity& who, const struct stat& info, const std::string& acl, int want);

}  // namespace platform
