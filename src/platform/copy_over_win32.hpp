// The complete new list written over the old file, where a new file cannot
// take its place: the old file's space is taken first, so that a full disk
// leaves every old byte as it was.
#pragma once

#include "platform/copy_over.hpp"
#include "platform/files.hpp"
#include "platform/handle_win32.hpp"

namespace platform {

// Copies the complete new list in `source` over the old file `old`. The
// old file first grows, by zeros past its end, to the new list's size
// where that is larger: a grown end alone reserves nothing where the
// system grows files sparsely (wine on Linux). Then the list is written
// over it from the start, its end set and the file flushed.
copy_result copy_over(HANDLE old, HANDLE source);

// Stages the output whole under a hidden name beside the old file that
// `out.old` tells of, or, where that folder takes no new file, in the
// system's folder for temporary files, to be copied over the old file
// `old`, open for writing, on close; `out.old` holds `old` then. False when
// neither takes it.
bool start_copy_over(HANDLE old, output_file& out);

}  // namespace platform
