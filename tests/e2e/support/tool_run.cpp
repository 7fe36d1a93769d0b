#include "e2e/support/tool_run.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

const std::string tool = fs::canonical(MAPSHUFFLE_EXE).string();

std::string usage_text(const std::string& shown)
{
    return "Invalid number of arguments\r\n\r\nUsage:\r\n  " + shown + " <maplist in> <maplist out> [cfg out]\r\n";
}

std::string numbered_list(int count, std::vector<std::string>* lines)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "m" + std::to_string(i) + " \"map number " + std::to_string(i) + "\"\r\n";
        if (lines)
            lines->push_back("m" + std::to_string(i) + "\t\"map number " + std::to_string(i) + "\"\r\n");
    }
    if (lines)
        std::sort(lines->begin(), lines->end());
    return text;
}

process_result run_in_mount_namespace(const std::string& script)
{
    run_options host{"", "/usr/bin:/bin:/usr/sbin:/sbin"};
    host.host_program = true;
    // unshare refused (a user who is not root) ends with status 1, as a
    // script may: a first, empty namespace tells the two apart.
    process_result tried = run_process("unshare", {"--mount", "--propagation", "private", "true"}, host);
    if (tried.status != 0)
        return {127, "", tried.err.substr(0, tried.err.find_last_not_of('\n') + 1)};
    return run_process("unshare", {"--mount", "--propagation", "private", "sh", "-c", script}, host);
}

bool no_mount_namespace(const process_result& r)
{
    return r.status == 99 || r.status == 127;
}

#ifndef _WIN32
std::string tool_for_others(const temp_dir& dir)
{
    fs::path bin = dir.path() / "bin";
    fs::path copy = bin / fs::path(tool).filename();
    if (!fs::exists(copy)) {
        fs::create_directories(bin);
        fs::copy_file(tool, copy);
    }
    for (const fs::path& folder : {dir.path(), bin})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}

process_result run_script(const std::string& script)
{
    run_options host{"", "/usr/bin:/bin:/usr/sbin:/sbin"};
    host.host_program = true;
    return run_process("sh", {"-c", "tool='" + tool + "'; " + script}, host);
}

process_result run_script_hiding_proc(bool hide_proc, const std::string& script)
{
    if (!hide_proc)
        return run_script(script);
    return run_in_mount_namespace("mount -t tmpfs none /proc || exit 99; tool='" + tool + "'; " + script);
}

struct stat status_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}
#endif

process_result tool_run::run(const std::vector<std::string>& arguments)
{
    const char* wrapper = std::getenv("MAPSHUFFLE_TEST_WRAPPER");
    if (!wrapper || !*wrapper)
        return run_process(tool, arguments);
    std::istringstream words(wrapper);
    std::vector<std::string> command(std::istream_iterator<std::string>(words), {});
    std::string program = command.front();
    command.erase(command.begin());
    command.push_back(tool);
    command.insert(command.end(), arguments.begin(), arguments.end());
    run_options host{"", std::getenv("PATH")};
    host.host_program = true;
    return run_process(program, command, host);
}

void tool_run::expect_failure(const process_result& r, const std::string& message)
{
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
}

void tool_run::expect_success(const process_result& r)
{
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

void tool_run::make_untouched(const std::vector<std::string>& paths)
{
    for (const auto& path : paths)
        write_bytes(path, untouched);
}

void tool_run::expect_untouched(const std::vector<std::string>& paths)
{
    for (const auto& path : paths)
        EXPECT_EQ(read_bytes(path), untouched) << path;
}

#ifndef _WIN32
void traced_run_test::SetUp()
{
    if (runs_emulated())
        GTEST_SKIP() << "strace follows the host's programs only";
    if (run_script("command -v strace").status != 0)
        GTEST_SKIP() << "no strace here";
}

process_result traced_run_test::traced(const std::string& options)
{
    return run_script("ASAN_OPTIONS=detect_leaks=0 exec strace -qq " + options + " \"$tool\" '" + in + "' '" + in +
                      "'");
}

process_result traced_run_test::traced(const fs::path& folder, const std::string& options, const std::string& arguments)
{
    return run_script("cd '" + folder.string() + "' && ASAN_OPTIONS=detect_leaks=0 exec strace -qq " + options +
                      " \"$tool\" " + arguments);
}

int traced_run_test::nth_call(const std::string& log, const std::string& call, const std::string& match, int nth)
{
    std::istringstream lines(log);
    int calls = 0;
    int matched = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(call + "(", 0) != 0)
            continue;
        ++calls;
        if (line.find(match) != std::string::npos && ++matched == nth)
            return calls;
    }
    return 0;
}
#endif
