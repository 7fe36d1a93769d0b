// The input and the outputs on a POSIX system, and which way each output
// is written. Every decision is taken on what the kernel opened: each path
// followed from folders held open, a part at a time, with the rights of
// the users whose folders it passes, and files compared by identity. No
// path string is resolved and used again, so another user who changes the
// path between two steps can make a run fail, but never make it read or
// write anything that user could not.
#include "platform/files.hpp"

#include "platform/descriptor_posix.hpp"
#include "platform/identity_posix.hpp"
#include "platform/path_walk_posix.hpp"
#include "platform/replacement_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct input_file {
    descriptor file;  // open for reading until the run lets go of it, and then a pipe's no more
    file_id id;       // the file opened
    // Each place the input's path named as its last part, every link there
    // followed, the last where the input lay when it was opened; empty where
    // its place kept changing.
    std::vector<file_place> route;
    // Its owner, group and permission bits, which another run's whole list
    // at its place carries too.
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    bool pipe = false;
    // Until the input has been let go of, the shared lock on the lock file
    // beside it that runs which write it over in place take, in the folder
    // that holds both, with the rights the run has there.
    descriptor lock;
    descriptor folder;
    std::string name;
    acting as;
};

namespace {

// Runs that replace the file under this one in the meantime may each make
// it look again.
constexpr int open_attempts = 8;

// What the run writes in place as it is, the way the shell opened it for
// the run: a file handed in on a descriptor (/dev/stdout), under an
// exclusive lock, so that no run reads it half written, truncated once the
// lock is held.
attempt start_plain(descriptor& opened, output_file& out)
{
    if (!lock(opened.get(), lock_kind::exclusive) || ::ftruncate(opened.get(), 0) != 0)
        return attempt::failed;
    out.file = opened.release();
    return attempt::done;
}

// A new output in a folder where no new file can wait to take its name on
// close (one that may be written but not read, and so takes no sync, or one
// that is append-only): made at its name, as the shell would, never through
// a name that appears there meanwhile, which is looked at anew.
attempt create_in_place(const walked& at, output_file& out)
{
    acting_as rights(at.as);
    if (!rights.permits(at.folder.get(), at.folder_info, to_write | to_search))
        return attempt::failed;
    descriptor new_file(open_at(at.folder.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!new_file)
        return errno == EEXIST ? attempt::again : attempt::failed;
    out.file = new_file.release();
    return attempt::done;
}

// The input is this very pipe, as in a script that names one FIFO as both
// the list and the output: the run let go of its read end, and the pipe is
// opened again, which waits for a reader as any writer does.
attempt reopen_pipe(const walked& at, output_file& out)
{
    descriptor pipe;
    if (open_walked(at, O_WRONLY, pipe) != attempt::done)
        return attempt::failed;
    out.file = pipe.release();
    return attempt::done;
}

// Whether the two routes pass through one place.
bool cross(const std::vector<file_place>& a, const std::vector<file_place>& b)
{
    return std::any_of(a.begin(), a.end(),
                       [&](const file_place& p) { return std::find(b.begin(), b.end(), p) != b.end(); });
}

// Whether `info` carries the input's owner, group and mode, as another run's
// list at the input's place does.
bool like_input(const struct stat& info, const input_file& input)
{
    return S_ISREG(info.st_mode) && info.st_uid == input.owner && info.st_gid == input.group &&
           (info.st_mode & 07777) == input.mode;
}

// Starts `way` of replacement of `old` at the place `at` names.
bool replace(const walked& at, descriptor& old, output_kind way, output_file& out)
{
    std::optional<output_file> started = start_replacement(at, old, way);
    if (started)
        out = std::move(*started);
    return static_cast<bool>(started);
}

attempt open_once(const char* path, const input_file& input, output_file& out)
{
    walked at = walk(path);
    descriptor opened;
    switch (at.end) {
    case walk_end::refused:
        return attempt::failed;
    case walk_end::missing:
        // Made as a new file that takes the name on close, never through a
        // name that appears there meanwhile.
        call_step_hook(replace_step::walked);
        return replace(at, opened, output_kind::rename_over, out) ? attempt::done : create_in_place(at, out);
    case walk_end::found:
        break;
    }
    if (S_ISDIR(at.info.st_mode) || !may_write(at))
        return attempt::failed;
    if (attempt opening = open_walked(at, O_WRONLY, opened); opening != attempt::done)
        return opening;
    bool is_input = id_of(at.info) == input.id;
    if (!S_ISREG(at.info.st_mode)) {
        if (is_input && S_ISFIFO(at.info.st_mode)) {
            opened.reset();
            return reopen_pipe(at, out);
        }
        out.file = opened.release();
        return attempt::done;
    }
    call_step_hook(replace_step::opened);
    if (!still_leads(path, at))
        return attempt::again;
    // Another run may have put its list at the input's place since this one
    // read it: a file there that carries the input's owner, group and mode
    // is that run's list, and is replaced too. Anything else there, or at the
    // end of a path through the input's place that leads elsewhere now, was
    // put under the run, and is not the list's to replace.
    bool at_input_place = !input.route.empty() && at.route.back() == input.route.back();
    if (!is_input && (at_input_place ? !like_input(at.info, input) : cross(at.route, input.route)))
        return attempt::failed;
    // A list handed in on a descriptor (/dev/stdin, /proc/self/fd/N) lies
    // under a name that only the kernel knows, so no new file can be renamed
    // over it: it is copied over, as a file with other hard links is; any
    // other file handed in so is written as the shell opened it.
    if (at.kernel_link && !is_input)
        return start_plain(opened, out);
    if (!at.kernel_link && at.info.st_nlink == 1 && replace(at, opened, output_kind::rename_over, out))
        return attempt::done;
    return replace(at, opened, output_kind::copy_over, out) ? attempt::done : attempt::failed;
}

}  // namespace

input open_input_file(const char* path)
{
    descriptor file;
    walked found;
    // Another run may replace the file between the open and the look at its
    // place; nothing has been read yet, so the input is opened again.
    for (int tries = 0; tries < open_attempts && found.route.empty(); ++tries) {
        walked at = walk(path);
        if (at.end != walk_end::found || S_ISDIR(at.info.st_mode))
            return nullptr;
        if (attempt opening = open_walked(at, O_RDONLY, file); opening != attempt::done) {
            if (opening == attempt::failed)
                return nullptr;
            continue;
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
        return nullptr;
    // Locked as a run that writes it over in place locks it: beside it,
    // where its folder would take the staged list, and on the file itself
    // for the runs that can make no lock file there.
    input opened(new input_file);
    if (!found.route.empty() && S_ISREG(info.st_mode) && !found.kernel_link)
        opened->folder = open_list_folder(found);
    if (opened->folder) {
        switch (take_copy_lock(opened->folder.get(), found.name, lock_kind::shared, found.as, opened->lock)) {
        case copy_lock_end::held:
            opened->name = found.name;
            opened->as = found.as;
            break;
        case copy_lock_end::missing:
            break;
        case copy_lock_end::refused:
            return nullptr;
        }
    }
    if (!lock(file.get(), lock_kind::shared))
        return nullptr;
    opened->id = id_of(info);
    opened->owner = info.st_uid;
    opened->group = info.st_gid;
    opened->mode = info.st_mode & 07777;
    opened->pipe = S_ISFIFO(info.st_mode);
    opened->file = std::move(file);
    opened->route = std::move(found.route);
    return opened;
}

void input_file_release::operator()(input_file* input) const noexcept
{
    if (input->lock)
        give_up_copy_lock(input->folder.get(), input->name, input->as, input->lock);
    delete input;
}

file_handle input_handle(const input_file& input)
{
    return input.file.get();
}

void let_go(input_file& input)
{
    // Giving up a lock does not fail; where none is held, it changes nothing.
    (void)lock(input.file.get(), lock_kind::none);
    if (input.lock)
        give_up_copy_lock(input.folder.get(), input.name, input.as, input.lock);
    input.folder.reset();
    // A pipe's read end goes, so that a writer of the pipe waits for a reader
    // as it would without the run; its number stays taken, so that no file
    // the run opens later takes it.
    if (input.pipe) {
        descriptor null(open_at(AT_FDCWD, "/dev/null", O_RDONLY));
        if (!null || ::dup3(null.get(), input.file.get(), O_CLOEXEC) < 0)
            input.file.reset();
    }
}

bool open_output(const char* path, const input_file& input, output_file& out)
{
    for (int tries = 0; tries < open_attempts; ++tries) {
        out = {};
        switch (open_once(path, input, out)) {
        case attempt::done:
            return true;
        case attempt::failed:
            return false;
        case attempt::again:
            break;
        }
    }
    return false;
}

}  // namespace platform
