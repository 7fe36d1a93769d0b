#include "support/run_process.hpp"

#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const run_options& options)
{
    temp_dir capture;
    std::string out_path = capture.file("stdout");
    std::string err_path = capture.file("stderr");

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
    int raw = 0;
    while (waitpid(child, &raw, 0) < 0) {
    }
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_bytes(out_path), read_bytes(err_path)};
}
