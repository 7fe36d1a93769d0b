// End to end: in-place runs without /proc, through bind mounts, on a file
// mounted on its own, and on disks that fill up.
#include "e2e/support/tool_run.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class mounts_and_disks : public tool_run {};

// Without /proc the new file has a hidden name from the start; through a
// bind mount only the file's identity tells that the output is the input.
TEST_F(mounts_and_disks, in_place_runs_without_proc_and_through_a_bind_mount)
{
    if (runs_emulated())
        GTEST_SKIP() << "the emulator answers for /proc itself";
    std::string bound = dir.file("bound");
    struct row {
        const char* what;
        std::string setup, output;
        bool hides_proc;
    };
    const row rows[] = {
        {"no /proc", "mount -t tmpfs none /proc", in, true},
        {"a bind mount", "mkdir -p '" + bound + "' && mount --bind '" + dir.path().string() + "' '" + bound + "'",
         bound + "/in.txt", false},
    };
    std::string skipped;  // rows that cannot run here, reported as a skip
    for (const auto& r : rows) {
        if (r.hides_proc && needs_proc) {
            skipped += std::string(r.what) + ": " + needs_proc_reason + "; ";
            continue;
        }
        write_bytes(in, three_maps);
        ino_t before = status_of(in).st_ino;
        std::string script = r.setup + " || exit 99; exec '" + tool + "' '" + in + "' '" + r.output + "'";
        process_result result = run_in_mount_namespace(script);
        if (no_mount_namespace(result)) {
            skipped += std::string(r.what) + ": no mount namespace (needs root and unshare): " + result.err + "; ";
            continue;
        }
        expect_success(result);
        EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines) << r.what;
        EXPECT_NE(status_of(in).st_ino, before) << r.what << ": written in place, not replaced";
        fs::remove(bound);
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"in.txt"}) << r.what;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Without /proc a named pipe is opened by its name, without waiting, in case
// the name leads elsewhere by then; once it is known to be the run's own
// pipe, the run waits for its writer, or for its reader, as ever.
TEST_F(mounts_and_disks, named_pipes_without_proc_wait_for_their_other_end)
{
    if (runs_emulated())
        GTEST_SKIP() << "the emulator answers for /proc itself";
    if (needs_proc)
        GTEST_SKIP() << needs_proc_reason;
    write_bytes(in, three_maps);
    const std::string folder = dir.path().string();
    process_result result = run_in_mount_namespace(
        "cd '" + folder + "' && mount -t tmpfs none /proc || exit 99; mkfifo pipe_in pipe_out || exit 99; " +
        "(sleep 0.3; cat in.txt >pipe_in) & '" + tool + "' pipe_in out.txt; echo \"input: $?\"; " + "'" + tool +
        "' in.txt pipe_out & sleep 0.3; cat pipe_out >piped.txt; wait $!; echo \"output: $?\"");
    if (no_mount_namespace(result))
        GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
    EXPECT_EQ(result.out, "input: 0\noutput: 0\n") << result.err;
    EXPECT_EQ(sorted_lines(read_bytes(dir.file("out.txt"))), three_lines);
    EXPECT_EQ(sorted_lines(read_bytes(dir.file("piped.txt"))), three_lines);
}

// A disk that fills up (a file size limit of 512 bytes, SIGXFSZ ignored, so
// that the write fails with EFBIG) leaves the list as it was, with /proc and
// without it, where the new file has a hidden name from the start. Only the
// run without /proc needs a mount namespace: the other is any user's.
TEST_F(mounts_and_disks, an_in_place_run_on_a_full_disk_leaves_the_list)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    const std::string text = numbered_list(100);
    std::string skipped;  // rows that cannot run here, reported as a skip
    for (bool hide_proc : {false, true}) {
        const std::string what = hide_proc ? "no /proc" : "with /proc";
        if (hide_proc && needs_proc) {
            skipped += what + ": " + needs_proc_reason + "; ";
            continue;
        }
        write_bytes(in, text);
        process_result result =
            run_script_hiding_proc(hide_proc, "trap '' XFSZ; ulimit -f 1; exec \"$tool\" '" + in + "' '" + in + "'");
        if (hide_proc && no_mount_namespace(result)) {
            skipped += what + ": no mount namespace (needs root and unshare): " + result.err + "; ";
            continue;
        }
        expect_failure(result, "File write error: " + in + "\r\n");
        EXPECT_TRUE(read_bytes(in) == text) << what << ": the list changed";
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"in.txt"}) << what;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A file mounted on its own, as a container's volume, takes no rename: the
// complete new list is copied over it instead, every run.
TEST_F(mounts_and_disks, an_in_place_run_on_a_file_mounted_on_its_own)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    std::string volume = dir.file("volume.txt");
    std::vector<std::string> want;
    write_bytes(volume, numbered_list(50, &want));
    write_bytes(in, "");
    process_result result =
        run_in_mount_namespace("mount --bind '" + volume + "' '" + in + "' || exit 99; '" + tool + "' '" + in + "' '" +
                               in + "' && '" + tool + "' '" + in + "' '" + in + "'");
    if (no_mount_namespace(result))
        GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
    expect_success(result);
    EXPECT_EQ(sorted_lines(read_bytes(volume)), want);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"in.txt", "volume.txt"}));
}

// A disk too small for the new list, a 64 KiB file system that holds the
// old one: a run that replaces the list, and one that overwrites it (its
// other hard link keeps the file), fail before the old list changes; the
// overwrite because the new list's space is reserved before the copy.
TEST_F(mounts_and_disks, an_in_place_run_on_a_disk_too_small_for_the_new_list)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    std::string text;
    for (int i = 0; i < 4300; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "m%05d d%05d\r\n", i, i);
        text += line;
    }
    write_bytes(in, text);
    fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    for (bool linked : {false, true}) {
        std::string list = (disk / "list.txt").string();
        std::string script = "mount -t tmpfs -o size=64k none '" + disk.string() + "' || exit 99; cp '" + in + "' '" +
                             list + "' || exit 99; " +
                             (linked ? "ln '" + list + "' '" + disk.string() + "/twin'; " : "") + "'" + tool + "' '" +
                             list + "' '" + list + "'; status=$?; cmp -s '" + in + "' '" + list +
                             "' && echo whole; ls -A '" + disk.string() + "'; exit $status";
        process_result result = run_in_mount_namespace(script);
        if (no_mount_namespace(result))
            GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
        EXPECT_EQ(result.err, "File write error: " + list + "\r\n") << linked;
        EXPECT_EQ(result.status, 255) << linked;
        EXPECT_EQ(result.out, linked ? "whole\nlist.txt\ntwin\n" : "whole\nlist.txt\n") << linked;
    }
}

}  // namespace
