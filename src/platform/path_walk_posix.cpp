#include "platform/path_walk_posix.hpp"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

// Links a path may go through, as the kernel allows.
constexpr int link_limit = 40;

file_place place_of(const struct stat& folder, const std::string& name)
{
    return {folder.st_dev, folder.st_ino, name};
}

// The users other than root and the runner whose folders or links the walk
// has passed through: each could have linked another's file in on the way.
class strangers {
public:
    void passed(uid_t user)
    {
        if (user == 0 || user == runner_)
            return;
        several_ = several_ || (one_ && *one_ != user);
        one_ = one_.value_or(user);
    }
    [[nodiscard]] bool any() const { return one_.has_value(); }
    // Whether `user` is every one of them.
    [[nodiscard]] bool all_are(uid_t user) const { return !several_ && one_.value_or(user) == user; }

private:
    uid_t runner_ = ::geteuid();
    std::optional<uid_t> one_;
    bool several_ = false;
};

// A pipe, a socket or a device.
bool is_special(const struct stat& info)
{
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Whether the walk may follow `link`, which lies in `folder`. `owner` is the
// user whose link the walk has followed, whose files alone it may reach.
bool may_follow(const struct stat& link, const struct stat& folder, std::optional<uid_t>& owner)
{
    uid_t runner = ::geteuid();
    constexpr mode_t shared_sticky = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & shared_sticky) == shared_sticky && link.st_uid != runner && link.st_uid != folder.st_uid)
        return false;
    if (link.st_uid == 0 || link.st_uid == runner)
        return true;
    if (owner && *owner != link.st_uid)
        return false;  // one user's link to another's
    owner = link.st_uid;
    return true;
}

// /proc's links name open files and processes, which have no path of their
// own to follow.
bool is_kernel_link(int link)
{
    struct statfs system;
    return ::fstatfs(link, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

bool open_here(descriptor& folder, struct stat& info)
{
    folder.reset(open_at(AT_FDCWD, ".", O_PATH | O_DIRECTORY));
    return folder && ::fstat(folder.get(), &info) == 0;
}

// The root folder, reached from the working folder by "..", which leads
// nowhere above it: an emulator such as qemu-user takes "/" for the root of
// the emulated system's own files, but leaves relative names alone. Where
// the climb cannot go (a working folder that is gone, or one below a folder
// that may not be searched), "/" itself.
bool open_root(descriptor& folder, struct stat& info)
{
    descriptor here;
    struct stat seen {};
    for (bool climbing = open_here(here, seen); climbing;) {
        descriptor up(open_at(here.get(), "..", O_PATH | O_DIRECTORY));
        struct stat above {};
        climbing = up && ::fstat(up.get(), &above) == 0;
        if (climbing && same_file(seen, above)) {
            folder = std::move(here);
            info = seen;
            return true;
        }
        here = std::move(up);
        seen = above;
    }
    folder.reset(open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    return folder && ::fstat(folder.get(), &info) == 0;
}

bool open_start(bool from_root, descriptor& folder, struct stat& info)
{
    return from_root ? open_root(folder, info) : open_here(folder, info);
}

}  // namespace

walk_end walk(const char* path, walked& at)
{
    at = {};
    std::string rest = path;
    descriptor folder;
    struct stat folder_info {};
    if (rest.empty() || !open_start(rest[0] == '/', folder, folder_info))
        return walk_end::refused;
    std::optional<uid_t> owner;
    strangers on_the_way;
    on_the_way.passed(folder_info.st_uid);
    for (int links = 0;;) {
        std::size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos)
            return walk_end::refused;  // a path that ends in a slash names a folder
        std::size_t end = rest.find('/', start);
        std::string part = rest.substr(start, end - start);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
        bool last = rest.empty();
        if (last)
            at.route.push_back(place_of(folder_info, part));
        descriptor next(open_at(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW));
        struct stat info {};
        if (!next) {
            if (!last || errno != ENOENT || (owner && folder_info.st_uid != *owner))
                return walk_end::refused;
            at.folder = std::move(folder);
            at.name = part;
            return walk_end::missing;
        }
        if (::fstat(next.get(), &info) != 0)
            return walk_end::refused;
        if (S_ISLNK(info.st_mode)) {
            if (++links > link_limit || !may_follow(info, folder_info, owner) ||
                (info.st_nlink > 1 && on_the_way.any()))
                return walk_end::refused;
            on_the_way.passed(info.st_uid);
            if (is_kernel_link(next.get())) {
                next.reset(open_at(folder.get(), part.c_str(), O_PATH));
                if (!next || ::fstat(next.get(), &info) != 0)
                    return walk_end::refused;
                at.kernel_link = last;
            } else {
                std::string target;
                if (!read_link(next.get(), "", target) || target.empty())
                    return walk_end::refused;
                if (target[0] == '/' && !open_start(true, folder, folder_info))
                    return walk_end::refused;
                rest.insert(0, target);
                continue;
            }
        }
        if (last) {
            uid_t runner = ::geteuid();
            // A file that a process holds open, reached by no other user's
            // folder or link, is one the run was handed: its own standard
            // input or output, a pipe from the shell under sudo.
            bool handed = at.kernel_link && !on_the_way.any();
            if ((owner && info.st_uid != *owner) ||
                (!S_ISDIR(info.st_mode) && info.st_nlink > 1 && !on_the_way.all_are(info.st_uid)) ||
                (is_special(info) && info.st_uid != 0 && info.st_uid != runner && !handed))
                return walk_end::refused;
            at.folder = std::move(folder);
            at.folder_info = folder_info;
            at.name = part;
            at.file = std::move(next);
            at.info = info;
            return walk_end::found;
        }
        if (!S_ISDIR(info.st_mode))
            return walk_end::refused;
        folder = std::move(next);
        folder_info = info;
        on_the_way.passed(info.st_uid);
    }
}

bool may_write(const walked& at)
{
    const mode_t folder = at.folder_info.st_mode;
    bool shared_sticky = (folder & S_ISVTX) && (folder & (S_IWGRP | S_IWOTH));
    bool guarded = S_ISREG(at.info.st_mode) || S_ISFIFO(at.info.st_mode);
    return !shared_sticky || !guarded || at.info.st_uid == ::geteuid() || at.info.st_uid == at.folder_info.st_uid;
}

opened_as open_walked(const walked& at, int flags, descriptor& file)
{
    call_step_hook(replace_step::walked);
    file.reset(open_at(AT_FDCWD, descriptor_path(at.file.get()).c_str(), flags | O_NOCTTY));
    if (file)
        return opened_as::opened;
    if (errno != ENOENT)
        return opened_as::failed;
    // No /proc: the name again, which may hold another file by now, and so
    // is opened without waiting; a pipe of the run's own is waited for once
    // it is known to be that pipe.
    const int by_name = flags | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    file.reset(open_at(at.folder.get(), at.name.c_str(), by_name));
    while (!file && errno == ENXIO && S_ISFIFO(at.info.st_mode)) {
        pause(std::chrono::milliseconds(10));  // no reader yet
        file.reset(open_at(at.folder.get(), at.name.c_str(), by_name));
    }
    struct stat info {};
    if (!file) {
        // A name that is a link, or nothing, by now.
        return errno == ELOOP || errno == ENOENT ? opened_as::changed : opened_as::failed;
    }
    if (::fstat(file.get(), &info) != 0)
        return opened_as::failed;
    if (!same_file(info, at.info)) {
        file.reset();
        return opened_as::changed;
    }
    if (S_ISFIFO(info.st_mode) && (flags & O_ACCMODE) == O_RDONLY) {
        // Opened before its writer came, a pipe would read as empty.
        struct pollfd writer {
            file.get(), POLLIN, 0
        };
        while (::poll(&writer, 1, -1) < 0)
            if (errno != EINTR)
                return opened_as::failed;
    }
    return ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == 0 ? opened_as::opened : opened_as::failed;
}

bool still_leads(const char* path, const walked& at)
{
    walked now;
    return walk(path, now) == walk_end::found && same_file(now.info, at.info) && now.route.back() == at.route.back();
}

}  // namespace platform
