// Runs a program as a user would and collects what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct process_result {
    int status;       // the exit status, or -1 when the process did not exit
    std::string out;  // everything written on the standard output
    std::string err;  // everything written on the standard error stream
};

struct run_options {
    std::string directory;                    // working directory of the child; empty: ours
    std::string search_path;                  // when set, `program` is looked up in this PATH
    bool close_input = false;                 // start the child with its standard input closed (POSIX only)
    bool host_program = false;                // a program of this system, never started through the emulator
    std::chrono::microseconds kill_after{0};  // when set, SIGKILL the child this long after its start (POSIX only)
};

// Starts `program` with `program` as argument 0 followed by `arguments`, its
// standard input empty, and waits for it. In a build for another processor,
// the tests' own programs start through the emulator that runs the tests.
// Whether the tests' own programs start through an emulator.
bool runs_emulated();

process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const run_options& options = {});
