// The files the tool writes, and how an output that names the input takes
// its place without ever losing the list.
#pragma once

#include "platform/platform.hpp"

#include <string>

namespace platform {

// The input as the reader holds it open, so that an output that names the
// same file can replace it instead of truncating the only copy of the list.
struct open_input {
    const char* path = nullptr;  // as the user gave it; none: no input to spare
    file_handle file = no_handle;
    // Where the input lay when it was opened, where the system names files
    // by folder: the folder that held it and its name there; none where that
    // could not be told.
    file_handle folder = no_handle;
    std::string name;
};

// Opens the input at `path` as open_for_reading does, and notes where it
// lies. False when it cannot be opened.
bool open_input_file(const char* path, open_input& input);

// How an output's bytes reach its path.
enum class output_kind {
    plain,      // written straight to the file, truncated at the open
    replace,    // a new file beside the old one, which takes its place on close
    overwrite,  // staged whole, then copied over the old file on close
};

// A file the tool writes. The writer's bytes go to `file`; for a
// replacement the rest says where the new list is to go.
struct output_file {
    file_handle file = no_handle;
    output_kind kind = output_kind::plain;
    file_handle old = no_handle;     // the file replaced or overwritten, open for writing
    file_handle folder = no_handle;  // the folder that holds it, where the system names files by folder
    std::string name;                // the old file's name in the folder, or its full path
    std::string temporary;           // the new file's name beside it, once it has one
    unsigned mode = 0;               // what the new file takes from the old one on close
};

// Opens `path` for writing only, sharing it for reading only. A path that
// names the input's file, by any route, or the place where the input lay
// (another run may have replaced the file there since), gets a new file that
// replaces the old one on close; where it cannot replace the old one
// faithfully, the new list is staged whole and copied over the old file on
// close. False when the path cannot be opened for writing, or was changed
// under the run: the input's own path that now leads to another file, or a
// path that changes while it is opened; nothing has been written then.
bool open_output(const char* path, const open_input& input, output_file& out);

// Closes the output. A replacement takes the old file's place when
// `complete`, and is removed otherwise; a staged list is copied over the old
// file only when `complete`. False when the output is not complete at its
// path: `complete` was false, or a step failed.
bool close_output(output_file& out, bool complete);

// The steps of a replacement at which a test may change the folder under
// the run, to show that no such change steers it. The tool sets no hook.
enum class replace_step {
    input_opened,  // the input is open, its place not yet looked up
    opened,        // the output is open and is known to be the input
    created,       // the new file exists, unnamed or under its hidden name
    named,         // the new file is complete and has its hidden name
};
extern void (*replace_step_hook)(replace_step step);

// Calls the hook at `step`, where a test set one.
inline void reached(replace_step step)
{
    if (replace_step_hook)
        replace_step_hook(step);
}

}  // namespace platform
