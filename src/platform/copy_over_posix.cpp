#include "platform/copy_over_posix.hpp"

#include "platform/hidden_file_posix.hpp"
#include "platform/hidden_name.hpp"
#include "platform/old_file_posix.hpp"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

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

}  // namespace

bool start_copy_over(const walked& at, descriptor& old, output_file& out)
{
    std::unique_ptr<old_file, old_file_release> kept(new old_file);
    descriptor staged;
    kept->folder.reset(open_list_folder(at));
    if (!kept->folder || !create_hidden(kept->folder.get(), at.name, 0600, at.as, staged, kept->hidden)) {
        kept->folder.reset();
        staged.reset(::memfd_create("mapshuffle", MFD_CLOEXEC));
    }
    if (!staged)
        return false;
    kept->file = std::move(old);
    kept->name = at.name;
    kept->as = at.as;
    out.kind = output_kind::copy_over;
    out.file = staged.release();
    out.old = std::move(kept);
    return true;
}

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

// Copies a staged list over the old file on commit, the copy lock held. A
// list staged beside the old one reaches the disk first, and stays where
// the copy broke the old list: it is then the only whole copy of the new
// one. Where the folder takes no lock file, the lock is one on the old file
// itself. False when the old file does not hold the whole new list.
bool finish_copy_over(output_file& out, close_action action)
{
    descriptor staged(static_cast<int>(out.file));
    out.file = no_handle;
    std::unique_ptr<old_file, old_file_release> old = std::move(out.old);
    const descriptor& folder = old->folder;
    bool ready =
        action == close_action::commit && (!folder || (::fsync(staged.get()) == 0 && ::fsync(folder.get()) == 0));
    copy_result copied = copy_result::intact;
    if (ready) {
        descriptor held;
        copy_lock_end locked = folder ? take_copy_lock(folder.get(), old->name, lock_kind::exclusive, old->as, held)
                                      : copy_lock_end::missing;
        if (locked == copy_lock_end::held ||
            (locked == copy_lock_end::missing && lock(old->file.get(), lock_kind::exclusive)))
            copied = copy_over(old->file.get(), staged.get());
        if (held)
            give_up_copy_lock(folder.get(), old->name, old->as, held);
    }
    if (folder && copied != copy_result::broken) {
        acting_as rights(old->as);
        ::unlinkat(folder.get(), old->hidden.c_str(), 0);
    }
    return copied == copy_result::copied;
}

}  // namespace platform
