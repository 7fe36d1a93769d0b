#include "platform/copy_over_posix.hpp"

#include "platform/attributes_posix.hpp"
#include "platform/hidden_name.hpp"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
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

int open_list_folder(const walked& at)
{
    descriptor folder(open_at(at.folder.get(), ".", O_RDONLY | O_DIRECTORY));
    int flags = 0;
    if (!folder || !file_flags(folder.get(), flags) || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)))
        return -1;
    return folder.release();
}

bool create_hidden(int folder, const std::string& name, descriptor& file, std::string& hidden)
{
    return claim_hidden_name(name, hidden, [&](const char* candidate) {
        file.reset(open_at(folder, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        return file ? claim_result::claimed : errno == EEXIST ? claim_result::taken : claim_result::failed;
    });
}

bool start_copy_over(const walked& at, descriptor& old, output_file& out)
{
    descriptor folder(open_list_folder(at));
    descriptor staged;
    std::string hidden;
    if (!folder || !create_hidden(folder.get(), at.name, staged, hidden)) {
        folder.reset();
        staged.reset(::memfd_create("mapshuffle", MFD_CLOEXEC));
    }
    if (!staged || !lock(old.get(), lock_kind::exclusive)) {
        if (folder)
            ::unlinkat(folder.get(), hidden.c_str(), 0);
        return false;
    }
    out.kind = output_kind::copy_over;
    out.file = staged.release();
    out.old = old.release();
    out.folder = folder.release();
    out.temporary = hidden;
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
    descriptor old(static_cast<int>(out.old));
    descriptor folder(static_cast<int>(out.folder));
    out.file = out.old = out.folder = no_handle;
    bool ready =
        action == close_action::commit && (!folder || (::fsync(staged.get()) == 0 && ::fsync(folder.get()) == 0));
    copy_result copied = ready ? copy_over(old.get(), staged.get()) : copy_result::intact;
    if (folder && copied != copy_result::broken)
        ::unlinkat(folder.get(), out.temporary.c_str(), 0);
    return copied == copy_result::copied;
}

}  // namespace platform
