// Replacing the input on Linux. Every decision is taken on what the kernel
// opened: the output's descriptor, the folder held open as a descriptor and
// names looked up in it. No path string is resolved in user space and used
// again, so another user who changes the path between two steps can make a
// run fail, but never make it write anything but the list.
#include "platform/replace.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

void (*replace_step_hook)(replace_step step) = nullptr;

namespace {

void reached(replace_step step)
{
    if (replace_step_hook)
        replace_step_hook(step);
}

// A descriptor, closed when it goes out of scope unless it was let go.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
    descriptor& operator=(descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int open_at(int folder, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file's place: the folder that holds it and its name there.
struct place {
    descriptor folder;
    std::string name;
};

// The folder `path` names, relative to `base`. One that may be searched but
// not read is held without the right to read it, and can take no sync.
int open_folder(int base, const std::string& path)
{
    int fd = open_at(base, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno == EACCES)
        fd = open_at(base, path.c_str(), O_PATH | O_DIRECTORY);
    return fd;
}

// Symlinks a place may go through, as the kernel allows a path.
constexpr int link_limit = 40;

// The place that `path` leads to now. The folders on the way are the
// kernel's to follow; a link in the last part is read in the folder that
// holds it and followed from there, as the kernel would follow it.
bool locate(const char* path, place& at)
{
    std::string rest = path;
    descriptor folder;
    int base = AT_FDCWD;
    for (int links = 0; links <= link_limit; ++links) {
        std::size_t slash = rest.rfind('/');
        std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
        if (name.empty() || name == "." || name == "..")
            return false;  // a folder, not a file
        descriptor next(open_folder(base, slash == std::string::npos ? "." : rest.substr(0, slash + 1)));
        if (!next)
            return false;
        folder = std::move(next);
        base = folder.get();
        struct stat info;
        if (::fstatat(base, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (!S_ISLNK(info.st_mode)) {
            at.folder = std::move(folder);
            at.name = name;
            return true;
        }
        std::string target(256, '\0');
        for (;;) {
            ssize_t got = ::readlinkat(base, name.c_str(), target.data(), target.size());
            if (got < 0)
                return false;
            if (static_cast<std::size_t>(got) < target.size()) {
                target.resize(static_cast<std::size_t>(got));
                break;
            }
            target.resize(target.size() * 2);
        }
        rest = target;  // relative to `base`, or from the root
    }
    return false;
}

bool was_input_place(const place& at, const open_input& input)
{
    struct stat now;
    struct stat then;
    return input.folder != no_handle && at.name == input.name && ::fstat(at.folder.get(), &now) == 0 &&
           ::fstat(static_cast<int>(input.folder), &then) == 0 && same_file(now, then);
}

// Whether the file at `at` is `file`.
bool holds(const place& at, const struct stat& file)
{
    struct stat there;
    return ::fstatat(at.folder.get(), at.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(there, file);
}

// A fresh hidden name beside `name`: ".NAME.mapshuffle-" and 16 random hex
// digits, the name cut so that the whole always fits NAME_MAX.
std::string hidden_name(const std::string& name)
{
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        random ^= (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(::getpid());
    }
    constexpr std::size_t digits = 16;
    const std::string tail = ".mapshuffle-";
    std::string hidden = "." + name.substr(0, NAME_MAX - 1 - tail.size() - digits) + tail;
    for (std::size_t i = 0; i < digits; ++i)
        hidden += "0123456789abcdef"[(random >> (4 * i)) & 15];
    return hidden;
}

// Names that runs at once, or names another user planted, may take first.
constexpr int name_attempts = 16;

// Claims a free hidden name beside `name` in `folder` through `claim`,
// which creates an entry under the name it is given and never follows or
// replaces one that is there. False with errno when none could be claimed.
template <class claim_name> bool claim_hidden_name(const std::string& name, std::string& claimed, claim_name claim)
{
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string candidate = hidden_name(name);
        if (claim(candidate.c_str())) {
            claimed = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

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

// Gives `to` the extended attributes of `from` exactly: the access ACL is
// one of them, and one that `to` took from its folder's default ACL goes.
bool copy_attributes(int from, int to)
{
    std::string kept;
    std::string made;
    std::string value;
    return attribute_names(from, kept) && attribute_names(to, made) &&
           each_name(made, [&](const char* name) { return ::fremovexattr(to, name) == 0; }) &&
           each_name(kept, [&](const char* name) {
               ssize_t size = ::fgetxattr(from, name, nullptr, 0);
               if (size < 0)
                   return false;
               value.resize(static_cast<std::size_t>(size));
               size = ::fgetxattr(from, name, value.data(), value.size());
               return size >= 0 && ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) == 0;
           });
}

// The file flags that chattr sets; false where the system keeps none.
bool file_flags(int fd, int& flags)
{
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
}

// Gives `to` the flags of `from` that a file's owner may set.
bool copy_flags(int from, int to)
{
    int kept = 0;
    int made = 0;
    if (!file_flags(from, kept))
        return true;  // the file system has none
    if (!file_flags(to, made))
        return false;
    int wanted = (made & ~FS_FL_USER_MODIFIABLE) | (kept & FS_FL_USER_MODIFIABLE);
    return wanted == made || ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
}

// Whether a new file can take the old one's place in `folder`: the folder
// can be synced, and takes names and gives them up again.
bool takes_replacements(int folder)
{
    int flags = ::fcntl(folder, F_GETFL);
    if (flags < 0 || (flags & O_PATH))
        return false;
    int kept = 0;
    return !file_flags(folder, kept) || !(kept & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

// Creates the file that is to take the place of `old`, whose file is
// `info`: unnamed where Linux offers it, so that a killed run leaves nothing
// behind, and otherwise under a fresh hidden name; readable by its owner
// alone, with the old file's owner, group, extended attributes and flags.
// False where any of them cannot be given it; nothing is left behind then.
bool start_replacement(place& at, descriptor& old, const struct stat& info, output_file& out)
{
    int folder = at.folder.get();
    std::string temporary;
    descriptor made(open_at(folder, ".", O_TMPFILE | O_RDWR, 0600));
    // An unnamed file gets its name through /proc once it is complete.
    if (made && ::access(descriptor_path(made.get()).c_str(), F_OK) != 0)
        made.reset();
    if (!made && !claim_hidden_name(at.name, temporary, [&](const char* name) {
            made.reset(open_at(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
            return static_cast<bool>(made);
        }))
        return false;
    reached(replace_step::created);
    struct stat own;
    bool faithful = ::fstat(made.get(), &own) == 0 &&
                    ((own.st_uid == info.st_uid && own.st_gid == info.st_gid) ||
                     ::fchown(made.get(), info.st_uid, info.st_gid) == 0) &&
                    copy_attributes(old.get(), made.get()) && copy_flags(old.get(), made.get());
    if (!faithful) {
        if (!temporary.empty())
            ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    out.kind = output_kind::replace;
    out.file = made.release();
    out.old = old.release();
    out.folder = at.folder.release();
    out.name = at.name;
    out.temporary = temporary;
    out.mode = info.st_mode & 07777;
    return true;
}

// Where the old file cannot be replaced faithfully, the new list is staged
// whole in memory and copied over the old file on close. An exclusive lock
// on the old file keeps other runs from reading it half overwritten; on the
// input, the run's own shared lock is the one that turns exclusive.
bool start_overwrite(descriptor& old, int lock, output_file& out)
{
    int staged = ::memfd_create("mapshuffle", MFD_CLOEXEC);
    if (staged < 0)
        return false;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
    out.kind = output_kind::overwrite;
    out.file = staged;
    out.old = old.release();
    return true;
}

bool write_all_at(int fd, const char* bytes, std::size_t size)
{
    for (off_t offset = 0; size > 0;) {
        ssize_t put = ::pwrite(fd, bytes, size, offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
        offset += put;
    }
    return true;
}

// Copies the complete new list in `source` over the file `old`. The space
// for all of it is reserved first, so that a full disk stops the run while
// the old list is still whole; the copy is synced before it counts as done.
bool copy_over(int old, int source)
{
    struct stat info;
    if (::fstat(source, &info) != 0)
        return false;
    auto size = static_cast<std::size_t>(info.st_size);
    if (size > 0 && ::fallocate(old, FALLOC_FL_KEEP_SIZE, 0, info.st_size) != 0 && errno != EOPNOTSUPP)
        return false;
    void* bytes = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, source, 0) : nullptr;
    if (bytes == MAP_FAILED)
        return false;
    bool copied = write_all_at(old, static_cast<const char*>(bytes), size);
    if (bytes)
        ::munmap(bytes, size);
    return copied && ::ftruncate(old, info.st_size) == 0 && ::fsync(old) == 0;
}

// The input is this very pipe: the run's own read end would take the bytes
// it writes, and they would go with it at its end. The read end goes, and
// the pipe is opened again, which waits for a reader as any writer does.
bool reopen_pipe(const char* path, const open_input& input, output_file& out)
{
    descriptor null(open_at(AT_FDCWD, "/dev/null", O_RDONLY));
    // The input's descriptor stays taken, so that no later file gets its number.
    if (!null || ::dup3(null.get(), static_cast<int>(input.file), O_CLOEXEC) < 0)
        ::close(static_cast<int>(input.file));
    return create_for_writing(path, out.file);
}

// Runs that replace the file under this one in the meantime may each make
// it look again.
constexpr int open_attempts = 8;

enum class opening { done, failed, again };

opening open_once(const char* path, const open_input& input, output_file& out)
{
    descriptor opened(open_at(AT_FDCWD, path, O_WRONLY));
    if (!opened)
        return create_for_writing(path, out.file) ? opening::done : opening::failed;
    struct stat info;
    struct stat read;
    if (::fstat(opened.get(), &info) != 0)
        return opening::failed;
    bool is_input = ::fstat(static_cast<int>(input.file), &read) == 0 && same_file(info, read);
    if (!S_ISREG(info.st_mode)) {
        if (is_input && S_ISFIFO(info.st_mode)) {
            opened.reset();
            return reopen_pipe(path, input, out) ? opening::done : opening::failed;
        }
        out.file = opened.release();
        return opening::done;
    }
    reached(replace_step::opened);
    place at;
    bool located = locate(path, at);
    if (located && !holds(at, info))
        return opening::again;  // the path has changed since it was opened
    // Another run may have replaced the input since this one read it: the
    // file where the input lay is then that run's list, and is replaced too.
    if (!is_input && !(located && was_input_place(at, input))) {
        // The list's own path, leading to another file now, was changed
        // under the run; that file is not the list's to truncate.
        if (std::strcmp(path, input.path) == 0)
            return opening::failed;
        if (::ftruncate(opened.get(), 0) != 0)
            return opening::failed;
        out.file = opened.release();
        return opening::done;
    }
    if (located && info.st_nlink == 1 && takes_replacements(at.folder.get()) &&
        start_replacement(at, opened, info, out))
        return opening::done;
    int lock = is_input ? static_cast<int>(input.file) : opened.get();
    return start_overwrite(opened, lock, out) ? opening::done : opening::failed;
}

bool finish_replacement(output_file& out, bool complete)
{
    descriptor made(static_cast<int>(out.file));
    descriptor old(static_cast<int>(out.old));
    descriptor folder(static_cast<int>(out.folder));
    out.file = out.old = out.folder = no_handle;
    // The mode goes on after the writes, which would drop a set-ID bit.
    complete = complete && ::fchmod(made.get(), static_cast<mode_t>(out.mode)) == 0;
    if (complete && out.temporary.empty()) {
        std::string unnamed = descriptor_path(made.get());
        complete = claim_hidden_name(out.name, out.temporary, [&](const char* name) {
            return ::linkat(AT_FDCWD, unnamed.c_str(), folder.get(), name, AT_SYMLINK_FOLLOW) == 0;
        });
    }
    reached(replace_step::named);
    // Synced once it has a name and before the rename: a file renamed over
    // another before its bytes reach the disk can come back empty after a
    // power cut.
    struct stat own;
    complete = complete && ::fstat(made.get(), &own) == 0 && ::fsync(made.get()) == 0;
    complete = close(made.release()) && complete;
    // The name may lead to the old file or to a file that another run put in
    // its place (caught, it may be, as a third run replaces it); a link or
    // anything else there is not the list's to replace.
    struct stat there;
    complete = complete && ::fstatat(folder.get(), out.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(there.st_mode);
    bool renamed = complete && ::renameat(folder.get(), out.temporary.c_str(), folder.get(), out.name.c_str()) == 0;
    if (complete && !renamed && (errno == EBUSY || errno == EXDEV)) {
        // A file mounted on its own, as a container's volume: no new file
        // can take its place, so the complete one is copied over it.
        descriptor source(open_at(folder.get(), out.temporary.c_str(), O_RDONLY | O_NOFOLLOW));
        struct stat staged;
        complete = source && ::fstat(source.get(), &staged) == 0 && same_file(staged, own) &&
                   copy_over(old.get(), source.get());
    } else {
        complete = renamed;
    }
    if (!renamed && !out.temporary.empty())
        ::unlinkat(folder.get(), out.temporary.c_str(), 0);
    return complete && (!renamed || ::fsync(folder.get()) == 0);
}

bool finish_overwrite(output_file& out, bool complete)
{
    descriptor staged(static_cast<int>(out.file));
    descriptor old(static_cast<int>(out.old));
    out.file = out.old = no_handle;
    return complete && copy_over(old.get(), staged.get());
}

}  // namespace

bool open_input_file(const char* path, open_input& input)
{
    input = {};
    input.path = path;
    // Another run may replace the file between the open and the look at its
    // place; nothing has been read yet, so the input is opened again.
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        if (input.file != no_handle)
            close(input.file);
        if (!open_for_reading(path, input.file))
            return false;
        reached(replace_step::input_opened);
        place at;
        struct stat info;
        if (locate(path, at) && ::fstat(static_cast<int>(input.file), &info) == 0 && holds(at, info)) {
            input.folder = at.folder.release();
            input.name = at.name;
            return true;
        }
    }
    return true;  // read from where it lies, which no output can tell then
}

bool open_output(const char* path, const open_input& input, output_file& out)
{
    out = {};
    if (!input.path)
        return create_for_writing(path, out.file);
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        out = {};
        switch (open_once(path, input, out)) {
        case opening::done:
            return true;
        case opening::failed:
            return false;
        case opening::again:
            break;
        }
    }
    return false;
}

bool close_output(output_file& out, bool complete)
{
    switch (out.kind) {
    case output_kind::plain:
        return close(out.file) && complete;
    case output_kind::replace:
        return finish_replacement(out, complete);
    case output_kind::overwrite:
        return finish_overwrite(out, complete);
    }
    return false;
}

}  // namespace platform
