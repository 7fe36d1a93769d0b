// End to end: the argument count, and the usage that a wrong one prints,
// naming the tool by its full path.
#include "e2e/support/tool_run.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class usage : public tool_run {};

TEST_F(usage, wrong_argument_counts_print_the_usage_and_touch_nothing)
{
    write_bytes(in, three_maps);
    make_untouched({out, cfg});
    const std::vector<std::vector<std::string>> calls = {
        {}, {in}, {in, out, cfg, dir.file("extra")}, {"-h"}, {in, out, cfg, "", ""},
    };
    for (const auto& arguments : calls) {
        expect_failure(run(arguments), usage_text());
        expect_untouched({out, cfg});
        EXPECT_FALSE(fs::exists(dir.file("extra")));
    }
}

// However the tool was started, the usage shows its full path: from its
// folder, by a bare name found on the search path, and from a path longer
// than a first guess at its length. Without /proc the tool finds its path
// from the one it was started by, and shows that path itself where it
// cannot; a bare name then stays bare, though the working folder holds
// another file of that name.
TEST_F(usage, the_usage_shows_the_full_path_however_the_tool_was_started)
{
    const fs::path exe(tool);
    const std::string name = exe.filename().string();
    const std::string folder = exe.parent_path().string();
    fs::path levels;
    for (int level = 0; level < 6; ++level)
        levels /= std::string(90, static_cast<char>('a' + level));
    const fs::path copy = dir.path() / levels / name;
    const std::string full = (fs::canonical(dir.path()) / levels / name).string();
    const fs::path decoy = dir.path() / "decoy";
    struct row {
        std::string what;
        const char* not_on_windows;  // why Windows cannot run the row, if it cannot
        std::string program;         // started directly with `arguments`, in `options`
        std::vector<std::string> arguments;
        run_options options;
        std::string without_proc;  // or the shell's start of it from /, with /proc hidden
        std::string shown;
    };
    const char* const linux_only = "Linux only: /proc";
    const row rows[] = {
        {"from its folder", nullptr, "./" + name, {}, {folder, ""}, "", tool},
        {"by a bare name", nullptr, name, {"only-one"}, {dir.path().string(), folder}, "", tool},
        {"from a path past two doublings of a 256-byte guess",
         "Windows starts no program from a path past MAX_PATH without long-path support",
         copy.string(),
         {"only-one"},
         {},
         "",
         full},
        {"without /proc, from its folder", linux_only, "", {}, {}, "cd '" + folder + "' && exec ./" + name, tool},
        {"without /proc, by a bare name", linux_only, "", {}, {}, "PATH='" + folder + "' exec " + name, name},
        {"without /proc, by a bare name, beside another file of that name",
         linux_only,
         "",
         {},
         {},
         "cd '" + decoy.string() + "' && PATH='" + folder + "' exec " + name,
         name},
    };
    ASSERT_GT(full.size(), 520u);
    if (!on_windows) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(tool, copy);
    }
    fs::create_directory(decoy);
    write_bytes((decoy / name).string(), "not the tool\n");
    std::string skipped;  // rows that cannot run here, reported as a skip
    for (const auto& r : rows) {
        const bool hides_proc = !r.without_proc.empty();
        const char* cannot = on_windows ? r.not_on_windows : nullptr;
        if (!cannot && hides_proc && runs_emulated())
            cannot = "the emulator answers for /proc/self/exe itself";
        if (!cannot && hides_proc && needs_proc)
            cannot = needs_proc_reason;
        if (cannot) {
            skipped += r.what + ": " + cannot + "; ";
            continue;
        }
        process_result result = hides_proc ? run_in_mount_namespace("mount -t tmpfs none /proc || exit 99; cd / && " +
                                                                    r.without_proc + " only-one")
                                           : run_process(r.program, r.arguments, r.options);
        if (hides_proc && no_mount_namespace(result)) {
            skipped += r.what + ": no mount namespace to hide /proc in (needs root and unshare): " + result.err + "; ";
            continue;
        }
        SCOPED_TRACE(r.what);
        expect_failure(result, usage_text(r.shown));
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

}  // namespace
