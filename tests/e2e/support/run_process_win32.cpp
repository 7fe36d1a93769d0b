#include "e2e/support/run_process.hpp"

#include "support/temp_dir.hpp"

#include <stdexcept>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Quotes every argument: the tool splits its command line by blanks and
// double quotes only, so no argument given here may hold a double quote.
std::string command_line_of(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string line = "\"" + program + "\"";
    for (const auto& argument : arguments) {
        if (argument.find('"') != std::string::npos)
            throw std::invalid_argument("an argument cannot hold a double quote");
        line += " \"" + argument + "\"";
    }
    return line;
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    return h;
}

}  // namespace

bool runs_emulated()
{
    return false;  // wine runs the tests and the tool alike
}

process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const run_options& options)
{
    temp_dir capture;
    std::string out_path = capture.file("stdout");
    std::string err_path = capture.file("stderr");
    HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    std::string line = command_line_of(program, arguments);

    // A relative program is found from this process's working directory and
    // a bare name through its PATH, so both are set here as a shell would.
    std::string saved_directory(32767, '\0');
    saved_directory.resize(GetCurrentDirectoryA(static_cast<DWORD>(saved_directory.size()), saved_directory.data()));
    if (!options.directory.empty())
        SetCurrentDirectoryA(options.directory.c_str());
    std::string saved_path;
    if (!options.search_path.empty()) {
        saved_path.resize(32767);
        saved_path.resize(GetEnvironmentVariableA("PATH", saved_path.data(), static_cast<DWORD>(saved_path.size())));
        SetEnvironmentVariableA("PATH", options.search_path.c_str());
    }
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    if (!options.search_path.empty())
        SetEnvironmentVariableA("PATH", saved_path.c_str());
    SetCurrentDirectoryA(saved_directory.c_str());
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        return {-1, "", ""};

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return {static_cast<int>(status), read_bytes(out_path), read_bytes(err_path)};
}
