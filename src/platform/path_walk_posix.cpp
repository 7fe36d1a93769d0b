#include "platform/path_walk_posix.hpp"

#include "platform/test_seams.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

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

// A pipe, a socket or a device.
bool is_special(const struct stat& info)
{
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// In a sticky folder that anyone may write, only the runner's links and the
// folder owner's are followed.
bool may_follow(const struct stat& link, const struct stat& folder)
{
    constexpr mode_t shared_sticky = S_ISVTX | S_IWOTH;
    return (folder.st_mode & shared_sticky) != shared_sticky || link.st_uid == ::geteuid() ||
           link.st_uid == folder.st_uid;
}

bool is_proc(int fd)
{
    struct statfs system;
    return ::fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

bool open_here(descriptor& folder, struct stat& info)
{
    folder.reset(open_at(AT_FDCWD, ".", O_PATH | O_DIRECTORY));
    return folder && ::fstat(folder.get(), &info) == 0;
}

// The process's root, opened once per run at its first walk from it. An
// emulator such as qemu-user answers "/" with the emulated system's own
// files, so where /proc is there, its link to the process's root names the
// kernel's.
descriptor the_root;

int root_of_the_run()
{
    if (!the_root) {
        descriptor proc(open_at(AT_FDCWD, "/proc", O_PATH | O_DIRECTORY));
        if (proc && is_proc(proc.get()))
            the_root.reset(open_at(proc.get(), "self/root", O_PATH | O_DIRECTORY));
        if (!the_root)
            the_root.reset(open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    }
    return the_root.get();
}

bool open_root(descriptor& folder, struct stat& info)
{
    int root = root_of_the_run();
    folder.reset(root < 0 ? -1 : open_at(root, ".", O_PATH | O_DIRECTORY));
    return folder && ::fstat(folder.get(), &info) == 0;
}

// Whose rights hold for what the walk reaches next in `folder`: a sticky
// folder's owner's, or those of every user who may change its entries.
bool narrow_by_folder(acting& as, int fd, const struct stat& folder)
{
    return narrow(as, (folder.st_mode & S_ISVTX) ? owner_of(folder) : writers_of(fd, folder));
}

int access_of(int flags)
{
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        return to_read;
    case O_WRONLY:
        return to_write;
    default:
        return to_read | to_write;
    }
}

// Whether a writer holds the pipe `fd` open, told without taking a byte
// from it: a copy of its bytes into a pipe of the run's own waits for none.
bool has_writer(int fd)
{
    int probe[2];
    if (::pipe2(probe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    ssize_t copied = ::tee(fd, probe[1], 1, SPLICE_F_NONBLOCK);
    // A copy that would wait is a writer's that has not written yet.
    bool there = copied < 0 ? errno == EAGAIN : copied > 0;
    ::close(probe[0]);
    ::close(probe[1]);
    return there;
}

// A pipe opened for reading before its writer came would read as empty:
// the writer is waited for, its first bytes or its end, within the run's
// budget. One that holds the pipe open is there, however slow.
bool wait_for_writer(int fd)
{
    if (has_writer(fd))
        return true;
    for (budget_wait wait;;) {
        struct pollfd writer {
            fd, POLLIN, 0
        };
        int got = ::poll(&writer, 1, static_cast<int>(std::clamp<long long>(wait.left().count(), 0, INT_MAX)));
        if (got > 0)
            return true;
        if (got == 0)
            return has_writer(fd);
        if (errno != EINTR)
            return false;
    }
}

// The walk, each step noted in `at` as it is taken.
walk_end walk_into(const char* path, walked& at)
{
    std::string rest = path;
    descriptor folder;
    struct stat folder_info {};
    if (rest.empty() || !(rest[0] == '/' ? open_root(folder, folder_info) : open_here(folder, folder_info)))
        return walk_end::refused;
    budget_wait walking;
    acting as;
    for (int links = 0;;) {
        if (walking.left() <= std::chrono::milliseconds::zero())
            return walk_end::refused;
        std::size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos)
            return walk_end::refused;  // a path that ends in a slash names a folder
        std::size_t end = rest.find('/', start);
        std::string part = rest.substr(start, end - start);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
        bool last = rest.empty();
        if (last)
            at.route.push_back(place_of(folder_info, part));
        if (!narrow_by_folder(as, folder.get(), folder_info))
            return walk_end::refused;
        descriptor next;
        {
            acting_as rights(as);
            if (!rights.permits(folder.get(), folder_info, to_search))
                return walk_end::refused;
            next.reset(open_at(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW));
        }
        struct stat info {};
        if (!next) {
            if (!last || errno != ENOENT)
                return walk_end::refused;
            at.folder = std::move(folder);
            at.folder_info = folder_info;
            at.name = part;
            at.as = as;
            return walk_end::missing;
        }
        if (::fstat(next.get(), &info) != 0 || ((folder_info.st_mode & S_ISVTX) && !narrow(as, owner_of(info))))
            return walk_end::refused;
        if (S_ISLNK(info.st_mode)) {
            if (++links > link_limit || !may_follow(info, folder_info))
                return walk_end::refused;
            if (is_proc(next.get())) {
                // /proc's links name open files and processes, which have
                // no path of their own to follow.
                acting_as rights(as);
                next.reset(open_at(folder.get(), part.c_str(), O_PATH));
                if (!next || ::fstat(next.get(), &info) != 0)
                    return walk_end::refused;
                at.kernel_link = last;
            } else {
                std::optional<std::string> target = read_link(next.get(), "");
                if (!target || target->empty())
                    return walk_end::refused;
                if ((*target)[0] == '/' && !open_root(folder, folder_info))
                    return walk_end::refused;
                rest.insert(0, *target);
                continue;
            }
        }
        if (last) {
            uid_t runner = ::geteuid();
            // A file that a process holds open, reached by no other user's
            // folder or link, is one the run was handed: its own standard
            // input or output, a pipe from the shell under sudo.
            bool handed = at.kernel_link && !as;
            if (is_special(info) && info.st_uid != 0 && info.st_uid != runner && !handed)
                return walk_end::refused;
            at.folder = std::move(folder);
            at.folder_info = folder_info;
            at.name = part;
            at.file = std::move(next);
            at.info = info;
            at.as = as;
            return walk_end::found;
        }
        if (!S_ISDIR(info.st_mode))
            return walk_end::refused;
        folder = std::move(next);
        folder_info = info;
    }
}

}  // namespace

void forget_root()
{
    the_root.reset();
}

walked walk(const char* path)
{
    walked at;
    at.end = walk_into(path, at);
    return at;
}

bool may_write(const walked& at)
{
    const mode_t folder = at.folder_info.st_mode;
    bool shared_sticky = (folder & S_ISVTX) && (folder & (S_IWGRP | S_IWOTH));
    bool guarded = S_ISREG(at.info.st_mode) || S_ISFIFO(at.info.st_mode);
    return !shared_sticky || !guarded || at.info.st_uid == ::geteuid() || at.info.st_uid == at.folder_info.st_uid;
}

attempt open_walked(const walked& at, int flags, descriptor& file)
{
    call_step_hook(replace_step::walked);
    acting_as rights(at.as);
    const bool pipe = S_ISFIFO(at.info.st_mode);
    const std::string again = descriptor_path(at.file.get());
    // Without /proc, the name again, which may hold another file by now, and
    // so is never followed as a link.
    bool by_name = false;
    for (budget_wait wait;;) {
        file.reset(by_name ? open_at(at.folder.get(), at.name.c_str(), flags | O_NOCTTY | O_NOFOLLOW)
                           : open_at(AT_FDCWD, again.c_str(), flags | O_NOCTTY));
        if (file)
            break;
        if (!by_name && errno == ENOENT)
            by_name = true;
        else if (!pipe || errno != ENXIO || !wait.pause())  // ENXIO: no reader yet
            return by_name && (errno == ELOOP || errno == ENOENT) ? attempt::again : attempt::failed;
    }
    struct stat info {};
    if (by_name && ::fstat(file.get(), &info) != 0)
        return attempt::failed;
    if (by_name && !same_file(info, at.info)) {
        file.reset();
        return attempt::again;
    }
    // Judged on what was opened, which tells its ACL with or without /proc.
    if (!rights.permits(file.get(), at.info, access_of(flags))) {
        file.reset();
        return attempt::failed;
    }
    if (pipe && (flags & O_ACCMODE) == O_RDONLY && !wait_for_writer(file.get())) {
        file.reset();
        return attempt::failed;
    }
    return S_ISREG(at.info.st_mode) || block_again(file.get()) ? attempt::done : attempt::failed;
}

bool still_leads(const char* path, const walked& at)
{
    walked now = walk(path);
    return now.end == walk_end::found && same_file(now.info, at.info) && now.route.back() == at.route.back();
}

}  // namespace platform
