// The input and the outputs on a POSIX system, and which way each output
// is written. Every decision is taken on what the kernel opened: each path
// followed from folders held open, a part at a time, with the rights of
// the users whose folders it passes, and files compared by identity. No
// path string is resolved and used again, so another user who changes the
// path between two steps can make a run fail, but never make it read or
// write anything that user could not.
#include "platform/files.hpp"

#include "platform/copy_over_posix.hpp"
#include "platform/descriptor_posix.hpp"
#include "platform/hidden_file_posix.hpp"
#include "platform/old_file_posix.hpp"
#include "platform/path_walk_posix.hpp"
#include "platform/rename_over_posix.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void (*replace_step_hook)(replace_step step) = nullptr;

void old_file_release::operator()(old_file* old) const noexcept
{
    delete old;
}

namespace {

// Runs that replace the file under this one in the meantime may each make
// it look again.
constexpr int open_attempts = 8;

enum class opening { done, failed, again };

// What the run writes in place as it is, the way the shell opened it for
// the run: a file handed in on a descriptor (/dev/stdout), under an
// exclusive lock, so that no run reads it half written, truncated once the
// lock is held.
opening start_plain(descriptor& opened, output_file& out)
{
    if (!lock(opened.get(), lock_kind::exclusive) || ::ftruncate(opened.get(), 0) != 0)
        return opening::failed;
    out.file = opened.release();
    return opening::done;
}

// A new output in a folder where no new file can wait to take its name on
// close (one that may be written but not read, and so takes no sync, or one
// that is append-only): made at its name, as the shell would, never through
// a name that appears there meanwhile, which is looked at anew.
opening create_in_place(const walked& at, output_file& out)
{
    acting_as rights(at.as);
    if (!rights.permits(at.folder.get(), at.folder_info, to_write | to_search))
        return opening::failed;
    descriptor new_file(open_at(at.folder.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!new_file)
        return errno == EEXIST ? opening::again : opening::failed;
    out.file = new_file.release();
    return opening::done;
}

// The input is this very pipe, as in a script that names one FIFO as both
// the list and the output: the run's own read end would take the bytes
// it writes, and they would go with it at its end. The read end goes, and
// the pipe is opened again, which waits for a reader as any writer does.
opening reopen_pipe(const walked& at, open_input& input, output_file& out)
{
    descriptor null(open_at(AT_FDCWD, "/dev/null", O_RDONLY));
    // The input's descriptor stays taken, so that no later file gets its number.
    if (!null || ::dup3(null.get(), static_cast<int>(input.file), O_CLOEXEC) < 0)
        ::close(static_cast<int>(input.file));
    descriptor pipe;
    if (open_walked(at, O_WRONLY, pipe) != opened_as::opened)
        return opening::failed;
    out.file = pipe.release();
    return opening::done;
}

// Whether the two routes pass through one place.
bool cross(const std::vector<file_place>& a, const std::vector<file_place>& b)
{
    return std::any_of(a.begin(), a.end(),
                       [&](const file_place& p) { return std::find(b.begin(), b.end(), p) != b.end(); });
}

// Whether `info` carries the input's owner, group and mode, as another run's
// list at the input's place does.
bool like_input(const struct stat& info, const open_input& input)
{
    return S_ISREG(info.st_mode) && info.st_uid == input.owner && info.st_gid == input.group &&
           (info.st_mode & 07777) == input.mode;
}

opening open_once(const char* path, open_input& input, output_file& out)
{
    walked at;
    descriptor opened;
    switch (walk(path, at)) {
    case walk_end::refused:
        return opening::failed;
    case walk_end::missing:
        // Made as a new file that takes the name on close, never through a
        // name that appears there meanwhile.
        call_step_hook(replace_step::walked);
        return start_rename_over(at, opened, out) ? opening::done : create_in_place(at, out);
    case walk_end::found:
        break;
    }
    if (S_ISDIR(at.info.st_mode) || !may_write(at))
        return opening::failed;
    switch (open_walked(at, O_WRONLY, opened)) {
    case opened_as::opened:
        break;
    case opened_as::changed:
        return opening::again;
    case opened_as::failed:
        return opening::failed;
    }
    bool is_input = input.file != no_handle && id_of(at.info) == input.id;
    if (!S_ISREG(at.info.st_mode)) {
        if (is_input && S_ISFIFO(at.info.st_mode)) {
            opened.reset();
            return reopen_pipe(at, input, out);
        }
        out.file = opened.release();
        return opening::done;
    }
    call_step_hook(replace_step::opened);
    if (!still_leads(path, at))
        return opening::again;
    // Another run may have put its list at the input's place since this one
    // read it: a file there that carries the input's owner, group and mode
    // is that run's list, and is replaced too. Anything else there, or at the
    // end of a path through the input's place that leads elsewhere now, was
    // put under the run, and is not the list's to replace.
    bool at_input_place = !input.route.empty() && at.route.back() == input.route.back();
    if (!is_input && (at_input_place ? !like_input(at.info, input) : cross(at.route, input.route)))
        return opening::failed;
    // A list handed in on a descriptor (/dev/stdin, /proc/self/fd/N) lies
    // under a name that only the kernel knows, so no new file can be renamed
    // over it: it is copied over, as a file with other hard links is; any
    // other file handed in so is written as the shell opened it.
    if (at.kernel_link && !is_input)
        return start_plain(opened, out);
    if (!at.kernel_link && at.info.st_nlink == 1 && start_rename_over(at, opened, out))
        return opening::done;
    return start_copy_over(at, opened, out) ? opening::done : opening::failed;
}

}  // namespace

bool open_input_file(const char* path, open_input& input)
{
    input = {};
    descriptor file;
    walked found;
    // Another run may replace the file between the open and the look at its
    // place; nothing has been read yet, so the input is opened again.
    for (int attempt = 0; attempt < open_attempts && found.route.empty(); ++attempt) {
        walked at;
        if (walk(path, at) != walk_end::found || S_ISDIR(at.info.st_mode))
            return false;
        switch (open_walked(at, O_RDONLY, file)) {
        case opened_as::opened:
            break;
        case opened_as::changed:
            continue;
        case opened_as::failed:
            return false;
        }
        call_step_hook(replace_step::input_opened);
        if (still_leads(path, at))
            found = std::move(at);
    }
    // One whose place keeps changing is read from where it lies, which no
    // output can tell then; one that is never the file the walk looked at is
    // not read.
    struct stat info;
    if (!file || ::fstat(file.get(), &info) != 0)
        return false;
    // Locked as a run that writes it over in place locks it: beside it,
    // where its folder would take the staged list, and on the file itself
    // for the runs that can make no lock file there.
    std::unique_ptr<read_guard, read_guard_release> guard(new read_guard);
    if (!found.route.empty() && S_ISREG(info.st_mode) && !found.kernel_link)
        guard->folder.reset(open_list_folder(found));
    if (guard->folder) {
        switch (take_copy_lock(guard->folder.get(), found.name, lock_kind::shared, found.as, guard->lock)) {
        case copy_lock_end::held:
            guard->name = found.name;
            guard->as = found.as;
            break;
        case copy_lock_end::missing:
            break;
        case copy_lock_end::refused:
            return false;
        }
    }
    if (!lock(file.get(), lock_kind::shared))
        return false;
    input.id = id_of(info);
    input.owner = info.st_uid;
    input.group = info.st_gid;
    input.mode = info.st_mode & 07777;
    input.file = file.release();
    input.route = std::move(found.route);
    input.guard = std::move(guard);
    return true;
}

void read_guard_release::operator()(read_guard* guard) const noexcept
{
    if (guard->lock)
        give_up_copy_lock(guard->folder.get(), guard->name, guard->as, guard->lock);
    delete guard;
}

void end_reading(open_input& input)
{
    // Giving up a lock does not fail; where none is held, it changes nothing.
    if (input.file != no_handle)
        (void)lock(static_cast<int>(input.file), lock_kind::none);
    input.guard.reset();
}

bool open_output(const char* path, open_input& input, output_file& out)
{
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

}  // namespace platform
