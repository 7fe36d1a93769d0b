// Replacing the input on Linux. Every decision is taken on what the kernel
// opened: the output's descriptor, the folder held open as a descriptor and
// names looked up in it. No path string is resolved in user space and used
// again, so another user who changes the path between two steps can make a
// run fail, but never make it write anything but the list.
#include "platform/replace.hpp"

#include "platform/descriptor_posix.hpp"
#include "platform/overwrite_posix.hpp"
#include "platform/path_walk_posix.hpp"
#include "platform/replacement_posix.hpp"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void (*replace_step_hook)(replace_step step) = nullptr;

namespace {

// The input is this very pipe: the run's own read end would take the bytes
// it writes, and they would go with it at its end. The read end goes, and
// the pipe is opened again, which waits for a reader as any writer does.
bool reopen_pipe(const char* path, const open_input& input, output_file& out)
{
    descriptor null(open_at(AT_FDCWD, "/dev/null", O_RDONLY));
    // The input's descriptor stays taken, so that no later file gets its number.
    if (!null || ::dup3(null.get(), static_cast<int>(input.file), O_CLOEXEC) < 0)
        ::close(static_cast<int>(input.file));
    return create_for_writing(path, out.file);
}

// Runs that replace the file under this one in the meantime may each make
// it look again.
constexpr int open_attempts = 8;

enum class opening { done, failed, again };

opening open_once(const char* path, const open_input& input, output_file& out)
{
    descriptor opened(open_at(AT_FDCWD, path, O_WRONLY));
    if (!opened)
        return create_for_writing(path, out.file) ? opening::done : opening::failed;
    struct stat info;
    struct stat read;
    if (::fstat(opened.get(), &info) != 0)
        return opening::failed;
    bool is_input = ::fstat(static_cast<int>(input.file), &read) == 0 && same_file(info, read);
    if (!S_ISREG(info.st_mode)) {
        if (is_input && S_ISFIFO(info.st_mode)) {
            opened.reset();
            return reopen_pipe(path, input, out) ? opening::done : opening::failed;
        }
        out.file = opened.release();
        return opening::done;
    }
    reached(replace_step::opened);
    place at;
    bool located = locate(path, at);
    if (located && !holds(at, info))
        return opening::again;  // the path has changed since it was opened
    // Another run may have replaced the input since this one read it: the
    // file where the input lay is then that run's list, and is replaced too.
    if (!is_input && !(located && was_input_place(at, input))) {
        // The list's own path, leading to another file now, was changed
        // under the run; that file is not the list's to truncate.
        if (std::strcmp(path, input.path) == 0)
            return opening::failed;
        if (::ftruncate(opened.get(), 0) != 0)
            return opening::failed;
        out.file = opened.release();
        return opening::done;
    }
    if (located && info.st_nlink == 1 && takes_replacements(at.folder.get()) &&
        start_replacement(at, opened, info, out))
        return opening::done;
    int lock = is_input ? static_cast<int>(input.file) : opened.get();
    return start_overwrite(opened, lock, out) ? opening::done : opening::failed;
}

}  // namespace

bool open_input_file(const char* path, open_input& input)
{
    input = {};
    input.path = path;
    // Another run may replace the file between the open and the look at its
    // place; nothing has been read yet, so the input is opened again.
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        if (input.file != no_handle)
            close(input.file);
        if (!open_for_reading(path, input.file))
            return false;
        reached(replace_step::input_opened);
        place at;
        struct stat info;
        if (locate(path, at) && ::fstat(static_cast<int>(input.file), &info) == 0 && holds(at, info)) {
            input.folder = at.folder.release();
            input.name = at.name;
            return true;
        }
    }
    return true;  // read from where it lies, which no output can tell then
}

bool open_output(const char* path, const open_input& input, output_file& out)
{
    out = {};
    if (!input.path)
        return create_for_writing(path, out.file);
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

bool close_output(output_file& out, bool complete)
{
    switch (out.kind) {
    case output_kind::plain:
        return close(out.file) && complete;
    case output_kind::replace:
        return finish_replacement(out, complete);
    case output_kind::overwrite:
        return finish_overwrite(out, complete);
    }
    return false;
}

}  // namespace platform
