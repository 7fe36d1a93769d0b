// The input and the outputs on a POSIX system, and which way each output
// is written. Every decision is taken on what the kernel opened: each path
// followed from folders held open, a part at a time, and files compared by
// identity. No path string is resolved and used again, so another user who
// changes the path between two steps can make a run fail, but never make
// it read or write anything but the list.
#include "platform/files.hpp"

#include "platform/copy_over_posix.hpp"
#include "platform/descriptor_posix.hpp"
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

// A missing output is created in the folder the walk holds, and never
// through a name that appears there meanwhile: that one is looked at anew.
opening create_output(const walked& at, output_file& out)
{
    call_step_hook(replace_step::walked);
    descriptor new_file(open_at(at.folder.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!new_file)
        return errno == EEXIST ? opening::again : opening::failed;
    if (!lock(new_file.get(), lock_kind::exclusive)) {
        struct stat new_info;
        struct stat at_name;
        if (::fstat(new_file.get(), &new_info) == 0 &&
            ::fstatat(at.folder.get(), at.name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(new_info, at_name))
            ::unlinkat(at.folder.get(), at.name.c_str(), 0);
        return opening::failed;
    }
    out.file = new_file.release();
    return opening::done;
}

// Another file is written in place, as any output: under an exclusive lock,
// so that no run reads it half written, truncated once the lock is held.
opening start_plain(descriptor& opened, output_file& out)
{
    if (!lock(opened.get(), lock_kind::exclusive) || ::ftruncate(opened.get(), 0) != 0)
        return opening::failed;
    out.file = opened.release();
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

opening open_once(const char* path, open_input& input, output_file& out)
{
    walked at;
    switch (walk(path, at)) {
    case walk_end::refused:
        return opening::failed;
    case walk_end::missing:
        return create_output(at, out);
    case walk_end::found:
        break;
    }
    if (S_ISDIR(at.info.st_mode) || !may_write(at))
        return opening::failed;
    descriptor opened;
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
    // Another run may have replaced the input since this one read it: the
    // file where the input lay is then that run's list, and is replaced too.
    bool at_input_place = !input.route.empty() && at.route.back() == input.route.back();
    if (!is_input && !at_input_place) {
        // The list's own path, leading to another file now, was changed
        // under the run; that file is not the list's to truncate.
        if (cross(at.route, input.route))
            return opening::failed;
        return start_plain(opened, out);
    }
    // A list handed in on a descriptor (/dev/stdin, /proc/self/fd/N) lies
    // under a name that only the kernel knows, so no new file can be renamed
    // over it: it is copied over, as a file with other hard links is.
    if (!at.kernel_link && at.info.st_nlink == 1 && start_rename_over(at, opened, out))
        return opening::done;
    return start_copy_over(at, opened, out) ? opening::done : opening::failed;
}

}  // namespace

bool open_input_file(const char* path, open_input& input)
{
    input = {};
    descriptor file;
    std::vector<file_place> route;
    // Another run may replace the file between the open and the look at its
    // place; nothing has been read yet, so the input is opened again.
    for (int attempt = 0; attempt < open_attempts && route.empty(); ++attempt) {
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
            route = std::move(at.route);
    }
    // One whose place keeps changing is read from where it lies, which no
    // output can tell then; one that is never the file the walk looked at is
    // not read.
    struct stat info;
    if (!file || ::fstat(file.get(), &info) != 0 || !lock(file.get(), lock_kind::shared))
        return false;
    input.id = id_of(info);
    input.file = file.release();
    input.route = std::move(route);
    return true;
}

bool open_output(const char* path, open_input& input, output_file& out)
{
    // Giving up a lock does not fail; where none is held, it changes nothing.
    if (input.file != no_handle)
        (void)lock(static_cast<int>(input.file), lock_kind::none);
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
