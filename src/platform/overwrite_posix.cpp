#include "platform/overwrite_posix.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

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

}  // namespace

bool start_overwrite(descriptor& old, output_file& out)
{
    descriptor staged(::memfd_create("mapshuffle", MFD_CLOEXEC));
    if (!staged || !lock(old.get(), LOCK_EX))
        return false;
    out.kind = output_kind::overwrite;
    out.file = staged.release();
    out.old = old.release();
    return true;
}

bool copy_over(int old, int source)
{
    struct stat info;
    if (::fstat(source, &info) != 0)
        return false;
    auto size = static_cast<std::size_t>(info.st_size);
    if (size > 0 && ::fallocate(old, FALLOC_FL_KEEP_SIZE, 0, info.st_size) != 0 && errno != EOPNOTSUPP)
        return false;
    call_step_hook(replace_step::room_taken);
    void* bytes = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, source, 0) : nullptr;
    if (bytes == MAP_FAILED)
        return false;
    bool copied = write_all_at(old, static_cast<const char*>(bytes), size);
    if (bytes)
        ::munmap(bytes, size);
    return copied && ::ftruncate(old, info.st_size) == 0 && ::fsync(old) == 0;
}

// Copies a staged list over the old file on commit; false when the
// old file does not hold the whole new list.
bool finish_overwrite(output_file& out, close_action action)
{
    descriptor staged(static_cast<int>(out.file));
    descriptor old(static_cast<int>(out.old));
    out.file = out.old = no_handle;
    return action == close_action::commit && copy_over(old.get(), staged.get());
}

}  // namespace platform
