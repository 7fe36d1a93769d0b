#include "platform/copy_over_posix.hpp"

#include "platform/hidden_file_posix.hpp"
#include "platform/old_file_posix.hpp"

#include <cerrno>
#include <memory>

#include <fcntl.h>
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
    if (!kept->folder || !create_hidden(kept->folder.get(), at.name, staged, kept->hidden)) {
        kept->folder.reset();
        staged.reset(::memfd_create("mapshuffle", MFD_CLOEXEC));
    }
    if (!staged || !lock(old.get(), lock_kind::exclusive)) {
        if (kept->folder)
            ::unlinkat(kept->folder.get(), kept->hidden.c_str(), 0);
        return false;
    }
    kept->file = std::move(old);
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

// Copies a staged list over the old file on commit. A list staged beside
// the old one reaches the disk first, and stays where the copy broke the
// old list: it is then the only whole copy of the new one. False when the
// old file does not hold the whole new list.
bool finish_copy_over(output_file& out, close_action action)
{
    descriptor staged(static_cast<int>(out.file));
    out.file = no_handle;
    std::unique_ptr<old_file, old_file_release> old = std::move(out.old);
    const descriptor& folder = old->folder;
    bool ready =
        action == close_action::commit && (!folder || (::fsync(staged.get()) == 0 && ::fsync(folder.get()) == 0));
    copy_result copied = ready ? copy_over(old->file.get(), staged.get()) : copy_result::intact;
    if (folder && copied != copy_result::broken)
        ::unlinkat(folder.get(), old->hidden.c_str(), 0);
    return copied == copy_result::copied;
}

}  // namespace platform
