#include "e2e/support/run_process.hpp"

#include "support/temp_dir.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef MAPSHUFFLE_EMULATOR
#define MAPSHUFFLE_EMULATOR ""
#endif

namespace {

// Where a search of `search_path` finds `program`, as exec would find it.
std::string found_in(const std::string& program, const std::string& search_path)
{
    if (program.find('/') != std::string::npos)
        return program;
    std::istringstream folders(search_path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return program;
}

// A coverage build's counters complain on the error stream where a run may
// not write them (another user's run, a file size limit); those lines are
// the build's, not the program's.
std::string without_counter_complaints(const std::string& err)
{
#ifdef MAPSHUFFLE_COVERAGE
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        // A file size limit may cut the last complaint short.
        std::string line = err.substr(at, end - at);
        bool complaint = false;
        for (std::string start : {"profiling:", "libgcov profiling error:"})
            complaint = complaint || line.compare(0, start.size(), start) == 0 ||
                        (end == err.size() && start.compare(0, line.size(), line) == 0);
        if (!complaint)
            kept += line;
        at = end;
    }
    return kept;
#else
    return err;
#endif
}

// The emulator's command, its parts parted by blanks: the emulator, then
// its own options (armel's -cpu arm1176).
std::vector<std::string> emulator_command()
{
    std::vector<std::string> parts;
    std::istringstream command(MAPSHUFFLE_EMULATOR);
    for (std::string part; command >> part;)
        parts.push_back(part);
    return parts;
}

}  // namespace

bool runs_emulated()
{
    return MAPSHUFFLE_EMULATOR[0] != '\0';
}

process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const run_options& options)
{
    if (runs_emulated() && !options.host_program) {
        // The emulator takes the program's path, which it does not search for.
        std::vector<std::string> emulated = emulator_command();
        const std::string emulator = emulated.front();
        emulated.erase(emulated.begin());
        emulated.push_back(options.search_path.empty() ? program : found_in(program, options.search_path));
        emulated.insert(emulated.end(), arguments.begin(), arguments.end());
        run_options host = options;
        host.host_program = true;
        host.search_path.clear();
        return run_process(emulator, emulated, host);
    }

    temp_dir capture;
    std::string out_path = capture.file("stdout");
    std::string err_path = capture.file("stderr");
    // There even when a kill comes before the child opens them.
    write_bytes(out_path, "");
    write_bytes(err_path, "");

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        for (int fd : {in, out, err})
            if (fd > 2)
                close(fd);
        if (options.close_input)
            close(0);
        // A tool that hangs ends on its own instead of outliving the test.
        rlimit cpu{60, 60};
        setrlimit(RLIMIT_CPU, &cpu);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(127);
        if (!options.search_path.empty()) {
            setenv("PATH", options.search_path.c_str(), 1);
            execvp(program.c_str(), argv.data());
        } else {
            execv(program.c_str(), argv.data());
        }
        _exit(127);
    }
    if (options.kill_after.count() > 0) {
        std::this_thread::sleep_for(options.kill_after);
        kill(child, SIGKILL);
    }
    int raw = 0;
    while (waitpid(child, &raw, 0) < 0) {}
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_bytes(out_path),
            without_counter_complaints(read_bytes(err_path))};
}
