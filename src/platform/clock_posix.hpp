// The clock that read_local_clock reads on POSIX: clock_gettime, unless a
// test puts one that fails in its place. The tool never does.
#pragma once

#include <ctime>

namespace platform {

extern int (*clock_source)(clockid_t clock, timespec* now);

}  // namespace platform
