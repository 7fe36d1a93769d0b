// The seams that tests replace, to reach the steps and the failures that a
// run meets only by chance: a step of an in-place run, a clock that fails,
// a shorter wait, a root opened anew. They are for tests alone: the tool
// sets and calls none of them, and runs with what each holds from the start.
#pragma once

#include <chrono>
#include <ctime>

namespace platform {

// The steps of an in-place run at which a test may change the folder under
// it, to show that no such change steers it (POSIX), or look at what a run
// cut short there leaves (both systems).
enum class replace_step {
    walked,        // a path is followed to its last part, which is not yet opened or created
    input_opened,  // the input is open, its place not yet looked at again
    opened,        // the output is open, a regular file, its place not yet looked at again
    created,       // the new file exists, unnamed or under its hidden name
    named,         // the new file is complete and has its hidden name
    room_taken,    // the staged list is complete and the old file has room for it, its bytes not yet written over
    lock_opened,   // the lock file beside a list is open, as a run takes it or lets go of it, and not yet held
};

// Called at each step where a test set it; none from the start.
extern void (*replace_step_hook)(replace_step step);

// Calls the hook at `step`, where a test set one.
inline void call_step_hook(replace_step step)
{
    if (replace_step_hook)
        replace_step_hook(step);
}

// The real-time clock that read_local_clock reads on POSIX, clock_gettime's
// from the start: 0, or -1 where it cannot be read.
extern int (*clock_source)(timespec* now);

// How long a POSIX run may wait in all, for locks, leases, the other ends of
// pipes and the retries that other runs' changes cause, and walk its paths:
// long enough for another run to read or write a large list, and a bound to
// what any other user can make a run wait. 30 seconds from the start.
extern std::chrono::milliseconds wait_budget;

// Starts the run's budget afresh: the tests' runs share one process.
void renew_wait_budget();

// Lets go of the root that POSIX walks from it start at, to open it again at
// the next: for a test whose child process takes a mount namespace of its own.
void forget_root();

}  // namespace platform
