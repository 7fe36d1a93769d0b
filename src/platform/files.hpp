// The files the tool reads and writes, and how an output that names the
// input takes its place without ever losing the list. Every path is
// followed as the system's own rules allow, and on POSIX, past a folder
// that another user owns or may write, a run does only what that user
// could do itself.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <memory>

namespace platform {

// A file by its identity: its device and inode, or its volume's serial
// number and its index there.
struct file_id {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    bool operator==(const file_id&) const = default;
};

// Opens the existing file at `path` for reading only, sharing it for
// reading and writing with other openers, and notes where it lies, so that
// an output that names the same file can replace it instead of truncating
// the only copy of the list. On POSIX it takes a shared lock on it, and on
// the lock file beside it where its folder takes one, so that no run writes
// it over in place while it is read. None when it cannot be opened, is a
// folder, cannot be locked, or is never the file that its path led to when
// it was looked at.
input open_input_file(const char* path);

// What the input is read through, until it is let go of.
file_handle input_handle(const input_file& input);

// The input is read, in full or not, and the run lets go of it before it
// opens any output: what kept other runs from writing it over goes, and so
// does what the run read it through, so that no handle holds the list as a
// new one takes its place (Windows) and a pipe named as an output too has
// no reader in the run (POSIX). What stays is what tells an output that
// names it: where it lay, and on POSIX the file itself, open, so that no
// other file takes its identity until the run ends.
void let_go(input_file& input);

// How an output's bytes reach its path.
enum class output_kind {
    plain,        // written straight to the file, truncated at the open
    rename_over,  // a new file beside the old one, renamed over it on close
    copy_over,    // staged whole, then copied over the old file on close
};

// A new list on its way to an old file's place, from its start to its
// commit or abort. Each system's replacement file defines it.
struct replacement;

// Closes what a replacement holds, and leaves every file where it is.
struct replacement_release {
    void operator()(replacement* started) const noexcept;
};

// A file the tool writes. The writer's bytes go to `file`: the output
// itself where it is written in place, the new list where it takes the old
// file's place.
struct output_file {
    file_handle file = no_handle;
    output_kind kind = output_kind::plain;
    std::unique_ptr<replacement, replacement_release> replacing;  // none for a plain output
};

// Opens `path` for writing only, sharing it for reading only, once the
// input has been read in full and let go of. On POSIX every regular file, new or old,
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
bool open_output(const char* path, const input_file& input, output_file& out);

// What a close does with an output: puts it in place once every byte was
// written, or throws it away after a failed write.
enum class close_action { commit, abort };

// Closes the output. On commit a replacement takes the old file's place and
// a staged list is copied over the old file; on abort the replacement is
// removed and the old file is left as it was. False when the output is not
// complete at its path: the close aborted, or a step failed.
bool close_output(output_file& out, close_action action);

}  // namespace platform
