#include "platform/replacement_posix.hpp"

#include "platform/attributes_posix.hpp"
#include "platform/hidden_name.hpp"
#include "platform/overwrite_posix.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// The folder that holds the list, open for reading, so that it can take a
// sync after the rename; none where it may be searched but not read, or
// cannot take the rename.
int open_for_replacement(const walked& at)
{
    descriptor folder(open_at(at.folder.get(), ".", O_RDONLY | O_DIRECTORY));
    int flags = 0;
    if (!folder || !file_flags(folder.get(), flags) || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)))
        return -1;
    return folder.release();
}

}  // namespace

bool start_replacement(const walked& at, descriptor& old, output_file& out)
{
    descriptor held(open_for_replacement(at));
    if (!held)
        return false;
    int folder = held.get();
    const struct stat& info = at.info;
    std::string temporary;
    descriptor made(open_at(folder, ".", O_TMPFILE | O_RDWR, 0600));
    // An unnamed file gets its name through /proc once it is complete.
    if (made && ::access(descriptor_path(made.get()).c_str(), F_OK) != 0)
        made.reset();
    if (!made && !claim_hidden_name(at.name, temporary, [&](const char* name) {
            made.reset(open_at(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
            return made ? claim_result::claimed : errno == EEXIST ? claim_result::taken : claim_result::failed;
        }))
        return false;
    reached(replace_step::created);
    if (!carry_over(old.get(), made.get(), info)) {
        if (!temporary.empty())
            ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    out.kind = output_kind::replace;
    out.file = made.release();
    out.old = old.release();
    out.folder = held.release();
    out.name = at.name;
    out.temporary = temporary;
    out.mode = info.st_mode & 07777;
    return true;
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
            if (::linkat(AT_FDCWD, unnamed.c_str(), folder.get(), name, AT_SYMLINK_FOLLOW) == 0)
                return claim_result::claimed;
            return errno == EEXIST ? claim_result::taken : claim_result::failed;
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
                   lock(old.get(), LOCK_EX) && copy_over(old.get(), source.get());
    } else {
        complete = renamed;
    }
    if (!renamed && !out.temporary.empty())
        ::unlinkat(folder.get(), out.temporary.c_str(), 0);
    return complete && (!renamed || ::fsync(folder.get()) == 0);
}

}  // namespace platform
