#include "platform/replacement_posix.hpp"

#include "platform/attributes_posix.hpp"

#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void replacement_release::operator()(replacement* started) const noexcept
{
    delete started;
}

namespace {

struct hidden_file {
    descriptor file;
    std::string name;
};

// A file of `mode` under a fresh hidden name beside `name` in `folder`,
// made with the rights of `as`, never through a name that is there
// already; none, with errno, where the folder takes none.
std::optional<hidden_file> create_hidden(int folder, const std::string& name, mode_t mode, const acting& as)
{
    acting_as rights(as);
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !rights.permits(folder, info, to_write | to_search))
        return std::nullopt;
    hidden_file made;
    if (!claim_hidden_name(name, made.name, [&](const char* candidate) {
            made.file.reset(open_at(folder, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
            return made.file ? claim_result::claimed : errno == EEXIST ? claim_result::taken : claim_result::failed;
        }))
        return std::nullopt;
    return made;
}

// The new file of a rename over the old one, unnamed where Linux offers it,
// so that a run killed before it is complete leaves nothing behind; it gets
// its name through /proc on commit.
std::optional<hidden_file> create_new_file(int folder, const walked& at, mode_t mode)
{
    {
        acting_as rights(at.as);
        struct stat folder_info {};
        if (::fstat(folder, &folder_info) != 0 || !rights.permits(folder, folder_info, to_write | to_search))
            return std::nullopt;
        descriptor unnamed(open_at(folder, ".", O_TMPFILE | O_RDWR, mode));
        if (unnamed && ::access(descriptor_path(unnamed.get()).c_str(), F_OK) == 0)
            return hidden_file{std::move(unnamed), ""};
    }
    return create_hidden(folder, at.name, mode, at.as);
}

std::unique_ptr<replacement, replacement_release> rename_over_start(const walked& at, const descriptor& old,
                                                                    output_file& out)
{
    std::unique_ptr<replacement, replacement_release> started(new replacement);
    started->folder = open_list_folder(at);
    if (!started->folder)
        return nullptr;
    int folder = started->folder.get();
    const bool replaces = static_cast<bool>(old);
    // A replacement is its owner's alone until it takes the old file's mode
    // on commit; a new output has the mode the system gives new files.
    std::optional<hidden_file> made = create_new_file(folder, at, replaces ? 0600 : 0666);
    if (!made)
        return nullptr;
    started->hidden = made->name;
    call_step_hook(replace_step::created);
    if (replaces) {
        acting_as rights(at.as);
        if (!carry_attributes(old.get(), made->file.get(), at.info, rights.taken())) {
            if (!started->hidden.empty())
                ::unlinkat(folder, started->hidden.c_str(), 0);
            return nullptr;
        }
        started->mode = at.info.st_mode & 07777;
    }
    out.file = made->file.release();
    return started;
}

std::unique_ptr<replacement, replacement_release> copy_over_start(const walked& at, output_file& out)
{
    std::unique_ptr<replacement, replacement_release> started(new replacement);
    started->folder = open_list_folder(at);
    std::optional<hidden_file> made;
    if (started->folder && (made = create_hidden(started->folder.get(), at.name, 0600, at.as))) {
        started->hidden = made->name;
    } else {
        started->folder.reset();
        made = hidden_file{descriptor(::memfd_create("mapshuffle", MFD_CLOEXEC)), ""};
    }
    if (!made->file)
        return nullptr;
    out.file = made->file.release();
    return started;
}

// How many of `size` bytes went to the start of `fd`.
std::size_t write_all_at(int fd, const char* bytes, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        ssize_t put = ::pwrite(fd, bytes + written, size - written, static_cast<off_t>(written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += static_cast<std::size_t>(put);
    }
    return written;
}

// Copies the complete new list in `source` over the file `old`. The space
// for all of it is reserved first, so that a full disk stops the run while
// the old list is still whole; the copy is synced before it counts as done.
copy_result copy_over(int old, int source)
{
    struct stat info;
    if (::fstat(source, &info) != 0)
        return copy_result::intact;
    auto size = static_cast<std::size_t>(info.st_size);
    if (size > 0 && ::fallocate(old, FALLOC_FL_KEEP_SIZE, 0, info.st_size) != 0 && errno != EOPNOTSUPP)
        return copy_result::intact;
    call_step_hook(replace_step::room_taken);
    void* bytes = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, source, 0) : nullptr;
    if (bytes == MAP_FAILED)
        return copy_result::intact;
    std::size_t written = write_all_at(old, static_cast<const char*>(bytes), size);
    if (bytes)
        ::munmap(bytes, size);
    if (written == size && ::ftruncate(old, info.st_size) == 0 && ::fsync(old) == 0)
        return copy_result::copied;
    return written == 0 ? copy_result::intact : copy_result::broken;
}

// Copies a staged list over the old file, the copy lock held. A list staged
// beside the old one reaches the disk first, and stays where the copy broke
// the old list: it is then the only whole copy of the new one. Where the
// folder takes no lock file, the lock is one on the old file itself. False
// when the old file does not hold the whole new list.
bool commit_copy(output_file& out)
{
    descriptor staged(static_cast<int>(std::exchange(out.file, no_handle)));
    std::unique_ptr<replacement, replacement_release> old = std::move(out.replacing);
    const descriptor& folder = old->folder;
    copy_result copied = copy_result::intact;
    if (!folder || (::fsync(staged.get()) == 0 && ::fsync(folder.get()) == 0)) {
        descriptor held;
        copy_lock_end locked = folder ? take_copy_lock(folder.get(), old->name, lock_kind::exclusive, old->as, held)
                                      : copy_lock_end::missing;
        if (locked == copy_lock_end::held ||
            (locked == copy_lock_end::missing && lock(old->old.get(), lock_kind::exclusive)))
            copied = copy_over(old->old.get(), staged.get());
        if (held)
            give_up_copy_lock(folder.get(), old->name, old->as, held);
    }
    if (folder && copied != copy_result::broken) {
        acting_as rights(old->as);
        ::unlinkat(folder.get(), old->hidden.c_str(), 0);
    }
    return copied == copy_result::copied;
}

// Whether the new file, `written`, may take the name: it holds the old
// file, a whole list of this one's owner, group and mode that another run
// put there, or, for a new output, nothing yet. Anything else there (a
// link, a pipe, another's file moved in) is not the run's to replace.
bool may_take_place(const replacement& old, const struct stat& written)
{
    struct stat at_name;
    if (::fstatat(old.folder.get(), old.name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !old.old;
    struct stat was;
    return (old.old && ::fstat(old.old.get(), &was) == 0 && same_file(was, at_name)) ||
           (S_ISREG(at_name.st_mode) && at_name.st_uid == written.st_uid && at_name.st_gid == written.st_gid &&
            (at_name.st_mode & 07777) == (written.st_mode & 07777));
}

// The new file, complete under its hidden name, handed over to be copied
// over the old file; false, with the new file removed, where it is no
// longer the one the run wrote.
bool copy_instead(output_file& out, const struct stat& written)
{
    replacement& old = *out.replacing;
    acting_as rights(old.as);
    descriptor source(open_at(old.folder.get(), old.hidden.c_str(), O_RDONLY | O_NOFOLLOW));
    struct stat staged;
    if (!source || ::fstat(source.get(), &staged) != 0 || !same_file(staged, written)) {
        ::unlinkat(old.folder.get(), old.hidden.c_str(), 0);
        out.replacing.reset();
        return false;
    }
    out.kind = output_kind::copy_over;
    out.file = source.release();
    return commit_copy(out);
}

// Names the new file, syncs it and renames it over the old one, then syncs
// the folder.
bool commit_rename(output_file& out)
{
    descriptor new_file(static_cast<int>(std::exchange(out.file, no_handle)));
    replacement& old = *out.replacing;
    int folder = old.folder.get();
    acting_as rights(old.as);
    // The mode goes on after the writes, which would drop a set-ID bit.
    bool ok = !old.old || ::fchmod(new_file.get(), old.mode) == 0;
    if (ok && old.hidden.empty()) {
        std::string unnamed = descriptor_path(new_file.get());
        ok = claim_hidden_name(old.name, old.hidden, [&](const char* name) {
            if (::linkat(AT_FDCWD, unnamed.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0)
                return claim_result::claimed;
            return errno == EEXIST ? claim_result::taken : claim_result::failed;
        });
    }
    call_step_hook(replace_step::named);
    // Synced once it has a name and before the rename: a file renamed over
    // another before its bytes reach the disk can come back empty after a
    // power cut.
    struct stat written;
    ok = ok && ::fstat(new_file.get(), &written) == 0 && ::fsync(new_file.get()) == 0;
    ok = close(new_file.release()) && ok;
    ok = ok && may_take_place(old, written);
    bool renamed = ok && ::renameat(folder, old.hidden.c_str(), folder, old.name.c_str()) == 0;
    // A file mounted on its own, as a container's volume: no new file can
    // take its place, so the complete one is copied over it instead.
    if (ok && !renamed && old.old && (errno == EBUSY || errno == EXDEV))
        return copy_instead(out, written);
    if (!renamed && !old.hidden.empty())
        ::unlinkat(folder, old.hidden.c_str(), 0);
    bool synced = renamed && ::fsync(folder) == 0;
    out.replacing.reset();
    return synced;
}

}  // namespace

std::optional<output_file> start_replacement(const walked& at, descriptor& old, output_kind way)
{
    output_file out;
    out.kind = way;
    out.replacing = way == output_kind::rename_over ? rename_over_start(at, old, out) : copy_over_start(at, out);
    if (!out.replacing)
        return std::nullopt;
    out.replacing->old = std::move(old);
    out.replacing->name = at.name;
    out.replacing->as = at.as;
    return out;
}

bool commit_replacement(output_file& out)
{
    return out.kind == output_kind::rename_over ? commit_rename(out) : commit_copy(out);
}

void abort_replacement(output_file& out)
{
    close(std::exchange(out.file, no_handle));
    std::unique_ptr<replacement, replacement_release> old = std::move(out.replacing);
    if (old->folder && !old->hidden.empty()) {
        acting_as rights(old->as);
        ::unlinkat(old->folder.get(), old->hidden.c_str(), 0);
    }
}

descriptor open_list_folder(const walked& at)
{
    acting_as rights(at.as);
    if (!rights.permits(at.folder.get(), at.folder_info, to_read))
        return {};
    descriptor folder(open_at(at.folder.get(), ".", O_RDONLY | O_DIRECTORY));
    std::optional<int> flags = folder ? file_flags(folder.get()) : std::nullopt;
    if (!flags || (*flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)))
        return {};
    return folder;
}

copy_lock_end take_copy_lock(int folder, const std::string& name, lock_kind kind, const acting& as, descriptor& held)
{
    const std::string lock_file = lock_name(name);
    acting_as rights(as);
    struct stat folder_info {};
    if (::fstat(folder, &folder_info) != 0 || !rights.permits(folder, folder_info, to_write | to_search))
        return copy_lock_end::missing;
    // Whoever makes files here now: the identity taken on, or the runner.
    const auto maker = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    for (budget_wait wait;;) {
        held.reset(open_at(folder, lock_file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        const bool made = static_cast<bool>(held);
        if (!held && errno == EEXIST)
            held.reset(open_at(folder, lock_file.c_str(), O_RDWR | O_NOFOLLOW));
        call_step_hook(replace_step::lock_opened);
        struct stat info {};
        // One that its last holder removed meanwhile is looked at again below.
        if (!held || ::fstat(held.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1 ||
            info.st_uid != maker) {
            held.reset();
            return copy_lock_end::missing;
        }
        if (!lock(held.get(), kind)) {
            // One that no other run has had a chance to hold goes again.
            if (made)
                ::unlinkat(folder, lock_file.c_str(), 0);
            held.reset();
            return copy_lock_end::refused;
        }
        // The last holder removes it: the lock taken may be on a file that
        // has no name by now, and another run may have made a new one.
        struct stat at_name;
        if (::fstatat(folder, lock_file.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && same_file(info, at_name))
            return copy_lock_end::held;
        if (!wait.pause()) {
            held.reset();
            return copy_lock_end::refused;
        }
    }
}

void give_up_copy_lock(int folder, const std::string& name, const acting& as, descriptor& held)
{
    const std::string lock_file = lock_name(name);
    acting_as rights(as);
    held.reset();
    // Runs that let go at once would each see the others hold it still: once
    // the run's own hold is gone, the file that no run holds any more is
    // removed, if its name is still its own. A run that opened it meanwhile
    // finds it gone once it holds it, and makes another.
    descriptor last(open_at(folder, lock_file.c_str(), O_RDWR | O_NOFOLLOW));
    call_step_hook(replace_step::lock_opened);
    struct stat info;
    struct stat at_name;
    if (last && try_lock(last.get(), lock_kind::exclusive) && ::fstat(last.get(), &info) == 0 &&
        ::fstatat(folder, lock_file.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && same_file(info, at_name))
        ::unlinkat(folder, lock_file.c_str(), 0);
}

}  // namespace platform
