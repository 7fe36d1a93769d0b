#include "platform/rename_over_posix.hpp"

#include "platform/attributes_posix.hpp"
#include "platform/copy_over_posix.hpp"
#include "platform/hidden_name.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool start_rename_over(const walked& at, descriptor& old, output_file& out)
{
    descriptor held(open_list_folder(at));
    if (!held)
        return false;
    int folder = held.get();
    const struct stat& info = at.info;
    std::string temporary;
    descriptor new_file(open_at(folder, ".", O_TMPFILE | O_RDWR, 0600));
    // An unnamed file gets its name through /proc once it is complete.
    if (new_file && ::access(descriptor_path(new_file.get()).c_str(), F_OK) != 0)
        new_file.reset();
    if (!new_file && !create_hidden(folder, at.name, new_file, temporary))
        return false;
    call_step_hook(replace_step::created);
    if (!give_attributes(old.get(), new_file.get(), info)) {
        if (!temporary.empty())
            ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    out.kind = output_kind::rename_over;
    out.file = new_file.release();
    out.old = old.release();
    out.folder = held.release();
    out.name = at.name;
    out.temporary = temporary;
    out.mode = info.st_mode & 07777;
    return true;
}

// Names the new file, syncs it and renames it over the old one, then syncs
// the folder, on commit; removes it otherwise. False when the list's
// place does not hold the whole new list.
bool finish_rename_over(output_file& out, close_action action)
{
    descriptor new_file(static_cast<int>(out.file));
    descriptor old(static_cast<int>(out.old));
    descriptor folder(static_cast<int>(out.folder));
    out.file = out.old = out.folder = no_handle;
    // The mode goes on after the writes, which would drop a set-ID bit.
    bool ok = action == close_action::commit && ::fchmod(new_file.get(), static_cast<mode_t>(out.mode)) == 0;
    if (ok && out.temporary.empty()) {
        std::string unnamed = descriptor_path(new_file.get());
        ok = claim_hidden_name(out.name, out.temporary, [&](const char* name) {
            if (::linkat(AT_FDCWD, unnamed.c_str(), folder.get(), name, AT_SYMLINK_FOLLOW) == 0)
                return claim_result::claimed;
            return errno == EEXIST ? claim_result::taken : claim_result::failed;
        });
    }
    call_step_hook(replace_step::named);
    // Synced once it has a name and before the rename: a file renamed over
    // another before its bytes reach the disk can come back empty after a
    // power cut.
    struct stat new_info;
    ok = ok && ::fstat(new_file.get(), &new_info) == 0 && ::fsync(new_file.get()) == 0;
    ok = close(new_file.release()) && ok;
    // The name may lead to the old file or to a file that another run put in
    // its place (caught, it may be, as a third run replaces it); a link or
    // anything else there is not the list's to replace.
    struct stat at_name;
    ok =
        ok && ::fstatat(folder.get(), out.name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(at_name.st_mode);
    bool renamed = ok && ::renameat(folder.get(), out.temporary.c_str(), folder.get(), out.name.c_str()) == 0;
    copy_result copied = copy_result::intact;
    if (ok && !renamed && (errno == EBUSY || errno == EXDEV)) {
        // A file mounted on its own, as a container's volume: no new file
        // can take its place, so the complete one is copied over it, and
        // stays where the copy broke the old list.
        descriptor source(open_at(folder.get(), out.temporary.c_str(), O_RDONLY | O_NOFOLLOW));
        struct stat staged;
        if (source && ::fstat(source.get(), &staged) == 0 && same_file(staged, new_info) &&
            lock(old.get(), lock_kind::exclusive))
            copied = copy_over(old.get(), source.get());
        ok = copied == copy_result::copied;
    } else {
        ok = renamed;
    }
    if (!renamed && !out.temporary.empty() && copied != copy_result::broken)
        ::unlinkat(folder.get(), out.temporary.c_str(), 0);
    return ok && (!renamed || ::fsync(folder.get()) == 0);
}

}  // namespace platform
