// The files the tool reads and writes, and how an output that names the
// input takes its place without ever losing the list. Every path is
// followed as the system's own rules allow, and on POSIX, past a folder
// that another user owns or may write, a run does only what that user
// could do itself.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A name in a folder, the folder told by its identity (its device and
// inode on POSIX), not by the spelling of a path; on Windows no identity,
// and the name is the full path.
struct file_place {
    std::uint64_t volume = 0;
    std::uint64_t folder = 0;
    std::string name;

    bool operator==(const file_place&) const = default;
};

// A file by its identity: its device and inode, or its volume's serial
// number and its index there.
struct file_id {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    bool operator==(const file_id&) const = default;
};

// What the input holds beside its file while it is read, so that no run
// writes it over in place meanwhile. Each system's files define it.
struct read_guard;

// Gives up what a read_guard holds.
struct read_guard_release {
    void operator()(read_guard* guard) const noexcept;
};

// The input as the reader holds it open, so that an output that names the
// same file can replace it instead of truncating the only copy of the list.
struct open_input {
    // None: no input to spare. A system that moves no file over one held
    // open lets go of it once it is read, before a new list takes its place,
    // and a pipe named as the output too gives up its read end.
    file_handle file = no_handle;
    file_id id;  // the file opened
    // Each place the input's path named as its last part, every link there
    // followed, the last where the input lay when it was opened; empty where
    // there is no input.
    std::vector<file_place> route;
    // On POSIX, its owner, group and permission bits, which another run's
    // whole list at its place carries too.
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    // Until the input has been read, what keeps runs from writing it over
    // in place: on POSIX, a shared lock on the lock file that such runs take
    // beside it.
    std::unique_ptr<read_guard, read_guard_release> guard;
};

// Opens the existing file at `path` for reading only, sharing it for
// reading and writing with other openers, and notes where it lies. On POSIX
// it takes a shared lock on it, and on the lock file beside it where its
// folder takes one, so that no run writes it over in place while it is
// read. False when it cannot be opened, is a folder, cannot be locked, or
// is never the file that its path led to when it was looked at.
bool open_input_file(const char* path, open_input& input);

// The input has been read, in full or not: what kept other runs from
// writing it over goes. The file stays open.
void end_reading(open_input& input);

// How an output's bytes reach its path.
enum class output_kind {
    plain,        // written straight to the file, truncated at the open
    rename_over,  // a new file beside the old one, renamed over it on close
    copy_over,    // staged whole, then copied over the old file on close
};

// What an output that takes the old file's place keeps of it until the
// close: the old file, and where the new list waits. Each system's
// old_file header defines it.
struct old_file;

// Closes what an old_file holds, and leaves every file where it is.
struct old_file_release {
    void operator()(old_file* old) const noexcept;
};

// A file the tool writes. The writer's bytes go to `file`: the output
// itself where it is written in place, the new list where it takes the old
// file's place.
struct output_file {
    file_handle file = no_handle;
    output_kind kind = output_kind::plain;
    std::unique_ptr<old_file, old_file_release> old;  // none for a plain output
};

// Opens `path` for writing only, sharing it for reading only, once the
// input has been read in full. On POSIX every regular file, new or old,
// is written as a new file beside its place that takes the place on close,
// so that no reader of the old file can hold a run up; where it cannot
// replace the old one faithfully, the new list is staged whole and copied
// over the old file on close. On Windows that is so for a path that names
// the input's file, and another file is written in place. A path that names
// the input's file, by any route, or the place where the input lay (another
// run may have put its list there since), replaces it. False when the path
// cannot be opened for writing, or was changed under the run: a path
// through the input's place that leads to another file now, a file at the
// input's place that is not a list of the input's owner, group and mode, or
// a path that changes while it is opened; nothing has been written then.
bool open_output(const char* path, open_input& input, output_file& out);

// What a close does with an output: puts it in place once every byte was
// written, or throws it away after a failed write.
enum class close_action { commit, abort };

// Closes the output. On commit a replacement takes the old file's place and
// a staged list is copied over the old file; on abort the replacement is
// removed and the old file is left as it was. False when the output is not
// complete at its path: the close aborted, or a step failed.
bool close_output(output_file& out, close_action action);

// The steps of an in-place run at which a test may change the folder under
// it, to show that no such change steers it (POSIX), or look at what a run
// cut short there leaves (both systems). The tool sets no hook.
enum class replace_step {
    walked,        // a path is followed to its last part, which is not yet opened or created
    input_opened,  // the input is open, its place not yet looked at again
    opened,        // the output is open, a regular file, its place not yet looked at again
    created,       // the new file exists, unnamed or under its hidden name
    named,         // the new file is complete and has its hidden name
    room_taken,    // the staged list is complete and the old file has room for it, its bytes not yet written over
    lock_opened,   // the lock file beside a list is open, as a run takes it or lets go of it, and not yet held
};
extern void (*replace_step_hook)(replace_step step);

// Calls the hook at `step`, where a test set one.
inline void call_step_hook(replace_step step)
{
    if (replace_step_hook)
        replace_step_hook(step);
}

}  // namespace platform
