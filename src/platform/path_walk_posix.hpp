// Where a path leads on a POSIX system, told from folders held open.
#pragma once

#include "platform/descriptor_posix.hpp"
#include "platform/replace.hpp"

#include <string>

#include <sys/stat.h>

namespace platform {

// A file's place: the folder that holds it and its name there.
struct place {
    descriptor folder;
    std::string name;
};

// The place that `path` leads to now. The folders on the way are the
// kernel's to follow; a link in the last part is read in the folder that
// holds it and followed from there, as the kernel would follow it.
bool locate(const char* path, place& at);

// Whether `at` is the place where the input lay when it was opened.
bool was_input_place(const place& at, const open_input& input);

// Whether the file at `at` is `file`.
bool holds(const place& at, const struct stat& file);

}  // namespace platform
