// What the end-to-end tests share: the built tool and the ways to start it
// (as a user would, from a shell script, in a mount namespace, as another
// user), the lists they feed it, and the fixtures that compare what it left.
#pragma once

#include "e2e/support/output_lines.hpp"
#include "e2e/support/run_process.hpp"
#include "e2e/support/tool_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// The built tool, by its full path.
extern const std::string tool;

#ifdef MAPSHUFFLE_TOOL_NEEDS_PROC
constexpr bool needs_proc = true;  // this build's runtime does not start without /proc
#else
constexpr bool needs_proc = false;
#endif
inline const char* const needs_proc_reason = "this build's sanitizer runtime cannot start without /proc";

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

inline const std::string three_maps =
    "// three maps\r\ndm_a \"Map A\"\r\n\r\nDM_B b // second\r\n\"dm c\" \"Map C\"\r\n";
inline const std::vector<std::string> three_lines = {"dm c\t\"Map C\"\r\n", "dm_a\t\"Map A\"\r\n", "dm_b\t\"b\"\r\n"};

// The usage text, naming the tool by `shown`.
std::string usage_text(const std::string& shown = tool);

// A list of `count` entries and the lines it gives, sorted.
std::string numbered_list(int count, std::vector<std::string>* lines = nullptr);

// Runs a shell script in a mount namespace of its own, where it may mount
// what it likes; the script's status 99 says that a mount failed, and 127
// that no namespace could be made (no unshare, or not root).
process_result run_in_mount_namespace(const std::string& script);
// Whether `r` is such a run that could not mount what it needed.
bool no_mount_namespace(const process_result& r);

#ifndef _WIN32
// The tool where another user may start it: a copy in the test's folder,
// which anyone may enter, as the build's own folder may be closed to all but
// its owner (a checkout in /root).
std::string tool_for_others(const temp_dir& dir);

// Runs a shell script as a user would; the tool is $tool in it.
process_result run_script(const std::string& script);

// Runs a shell script directly, or, where `hide_proc`, in a mount namespace
// with an empty file system over /proc.
process_result run_script_hiding_proc(bool hide_proc, const std::string& script);

struct stat status_of(const std::string& path);
#endif

// A run of the tool in a fresh folder. Each end-to-end file derives its own
// fixture from it, named after what the file tests, so that a failing
// test's name says what broke.
class tool_run : public ::testing::Test, protected tool_files {
protected:
    // MAPSHUFFLE_TEST_WRAPPER, when set, runs the tool under another program,
    // such as "valgrind --error-exitcode=1 -q".
    process_result run(const std::vector<std::string>& arguments);

    // A failure: exactly `message` on the error stream, status 255, nothing
    // on the standard output.
    void expect_failure(const process_result& r, const std::string& message);
    void expect_success(const process_result& r);

    void make_untouched(const std::vector<std::string>& paths);
    void expect_untouched(const std::vector<std::string>& paths);
};

#ifndef _WIN32
// In-place runs under strace, which watches their calls or makes one fail.
class traced_run_test : public tool_run {
protected:
    void SetUp() override;

    // The tool on `in` in place, strace taking `options`. A sanitizer
    // build's leak check cannot run under a tracer.
    process_result traced(const std::string& options);

    // The tool with `arguments` in `folder`, strace taking `options`.
    process_result traced(const std::filesystem::path& folder, const std::string& options,
                          const std::string& arguments);

    // Which call of `call` in strace's log is the `nth` whose line holds
    // `match`, counting from 1; 0 where there is none.
    static int nth_call(const std::string& log, const std::string& call, const std::string& match, int nth);
};
#endif
