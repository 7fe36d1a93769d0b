#include "platform/rename_over_posix.hpp"

#include "platform/attributes_posix.hpp"
#include "platform/copy_over.hpp"
#include "platform/hidden_file_posix.hpp"
#include "platform/hidden_name.hpp"
#include "platform/old_file_posix.hpp"

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool start_rename_over(const walked& at, descriptor& old, output_file& out)
{
    std::unique_ptr<old_file, old_file_release> kept(new old_file);
    kept->folder.reset(open_list_folder(at));
    if (!kept->folder)
        return false;
    int folder = kept->folder.get();
    const bool replaces = static_cast<bool>(old);
    // A replacement is its owner's alone until it takes the old file's mode
    // on close; a new output has the mode the system gives new files.
    const mode_t mode = replaces ? 0600 : 0666;
    descriptor new_file;
    {
        // Unnamed until it is complete, where Linux offers it, so that a run
        // killed before then leaves nothing behind; the file gets its name
        // through /proc.
        acting_as rights(at.as);
        struct stat folder_info {};
        if (::fstat(folder, &folder_info) != 0 || !rights.permits(folder, folder_info, to_write | to_search))
            return false;
        new_file.reset(open_at(folder, ".", O_TMPFILE | O_RDWR, mode));
        if (new_file && ::access(descriptor_path(new_file.get()).c_str(), F_OK) != 0)
            new_file.reset();
    }
    if (!new_file && !create_hidden(folder, at.name, mode, at.as, new_file, kept->hidden))
        return false;
    call_step_hook(replace_step::created);
    if (replaces) {
        acting_as rights(at.as);
        if (!give_attributes(old.get(), new_file.get(), at.info, rights.taken())) {
            if (!kept->hidden.empty())
                ::unlinkat(folder, kept->hidden.c_str(), 0);
            return false;
        }
        kept->mode = at.info.st_mode & 07777;
    }
    kept->file = std::move(old);
    kept->name = at.name;
    kept->as = at.as;
    out.kind = output_kind::rename_over;
    out.file = new_file.release();
    out.old = std::move(kept);
    return true;
}

namespace {

// Whether the new file, `written`, may take the name: it holds the old
// file, or a whole list that another run put there, which carries what this
// one does (its owner, group and mode), or, for a new output, nothing yet.
// Anything else there (a link, a pipe, another's file moved in) is not the
// run's to replace.
bool may_take_place(const old_file& old, const struct stat& written)
{
    struct stat at_name;
    if (::fstatat(old.folder.get(), old.name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !old.file;
    struct stat was;
    return (old.file && ::fstat(old.file.get(), &was) == 0 && same_file(was, at_name)) ||
           (S_ISREG(at_name.st_mode) && at_name.st_uid == written.st_uid && at_name.st_gid == written.st_gid &&
            (at_name.st_mode & 07777) == (written.st_mode & 07777));
}

// The new file, complete under its hidden name, handed over to be copied
// over the old file; false, with the new file removed, where it is no
// longer the one the run wrote.
bool copy_instead(output_file& out, const struct stat& written)
{
    old_file& old = *out.old;
    acting_as rights(old.as);
    descriptor source(open_at(old.folder.get(), old.hidden.c_str(), O_RDONLY | O_NOFOLLOW));
    struct stat staged;
    if (!source || ::fstat(source.get(), &staged) != 0 || !same_file(staged, written)) {
        ::unlinkat(old.folder.get(), old.hidden.c_str(), 0);
        return false;
    }
    out.file = source.release();
    return finish_copy_over(out, close_action::commit);
}

}  // namespace

// Names the new file, syncs it and renames it over the old one, then syncs
// the folder, on commit; removes it otherwise. False when the list's
// place does not hold the whole new list.
bool finish_rename_over(output_file& out, close_action action)
{
    descriptor new_file(static_cast<int>(out.file));
    out.file = no_handle;
    old_file& old = *out.old;
    int folder = old.folder.get();
    acting_as rights(old.as);
    // The mode goes on after the writes, which would drop a set-ID bit.
    bool ok = action == close_action::commit && (!old.file || ::fchmod(new_file.get(), old.mode) == 0);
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
    if (ok && !renamed && old.file && (errno == EBUSY || errno == EXDEV))
        return copy_instead(out, written);
    if (!renamed && !old.hidden.empty())
        ::unlinkat(folder, old.hidden.c_str(), 0);
    bool synced = renamed && ::fsync(folder) == 0;
    out.old.reset();
    return synced;
}

}  // namespace platform
