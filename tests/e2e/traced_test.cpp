// End to end: in-place runs under strace, which watches the order of their
// calls or makes one of them fail.
#include "e2e/support/tool_run.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The new list reaches the disk before it takes the old one's place, and
// the folder after it: a power cut then finds one of the two whole. A sync
// that fails is a failed write, and leaves the old list.
TEST_F(traced_run_test, an_in_place_run_syncs_before_and_after_the_rename)
{
    write_bytes(in, three_maps);
    std::string log = dir.file("calls");
    process_result result = traced("-o '" + log + "' -e trace=linkat,fsync,renameat,renameat2,rename");
    expect_success(result);
    std::string calls = read_bytes(log);
    fs::remove(log);
    std::vector<std::string> names;
    for (std::size_t at = 0; at < calls.size(); at = calls.find('\n', at) + 1)
        names.push_back(calls.substr(at, calls.find('(', at) - at));
    EXPECT_EQ(names, (std::vector<std::string>{"linkat", "fsync", "renameat", "fsync"})) << calls;
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
}

// A step of a run that fails, made to fail by the tracer at the n-th call
// of its kind whose trace holds `match`, counted in a traced run before it,
// or at every call of its kind where n is 0.
// A failure is the path's message and never a success; the list is old and
// whole, or, where the rename came before the failure or the run took its
// fallback (the copy over the old file), new and whole; nothing is left
// behind, and a file that the run may not write keeps its bytes.
TEST_F(traced_run_test, a_failed_step_of_a_run)
{
    struct row {
        const char* what;
        const char* setup;    // shell commands run first in the folder, which holds in.txt
        const char* command;  // the tool's arguments, in the folder
        const char* call;     // the call made to fail, with `error`
        const char* match;
        int nth;
        const char* error;
        const char* also;     // other faults, strace's options
        const char* message;  // on the error stream, or "" for a success
        bool new_list, replaced;
        std::vector<std::string> left;  // the folder's names afterwards
    };
    const std::vector<std::string> alone = {"in.txt"};
    const std::vector<std::string> twin = {"in.txt", "twin.txt"};
    const char* in_place = "in.txt in.txt";
    const char* write_error = "File write error: in.txt\r\n";
    const char* create_error = "File create error: in.txt\r\n";
    const char* busy = "-e inject=renameat:error=EBUSY:when=1";
    // No way to name an unnamed file (no /proc): a hidden name from the start.
    const char* no_unnamed = "-e inject=access:error=ENOENT:when=1+";
    const char* linked = "ln in.txt twin.txt";
    const char* note = "setfattr -n user.note -v kept in.txt";
    // The folder gives a new file an access ACL: the old list lacks it, or
    // carries the very one that a new file of the tool's mode takes there.
    const char* inherits = "setfacl -d -m u:65534:rw .";
    const char* carries = "setfacl -d -m u:65534:rw . && python3 -c \"import os; fd = os.open('probe', os.O_CREAT | "
                          "os.O_WRONLY, 0o600); os.setxattr('in.txt', 'system.posix_acl_access', os.getxattr(fd, "
                          "'system.posix_acl_access')); os.close(fd); os.remove('probe')\"";
    const row rows[] = {
        // Replaced by rename.
        {"the new file's sync", "", in_place, "fsync", "", 1, "EIO", "", write_error, false, false, alone},
        {"the folder's sync, after the rename", "", in_place, "fsync", "", 2, "EIO", "", write_error, true, true,
         alone},
        {"the new file's name", "", in_place, "linkat", "", 1, "EIO", "", write_error, false, false, alone},
        {"a name taken by another run", "", in_place, "linkat", "", 1, "EEXIST", "", "", true, true, alone},
        {"the rename", "", in_place, "renameat", "", 1, "EPERM", "", write_error, false, false, alone},
        {"the mode", "", in_place, "fchmod", "", 1, "EPERM", "", write_error, false, false, alone},
        {"no unnamed file", "", in_place, "openat", "O_TMPFILE", 1, "EOPNOTSUPP", "", "", true, true, alone},
        {"no file flags on the file system", "", in_place, "ioctl", "", 0, "ENOTTY", "", "", true, true, alone},
        {"no file flags offered", "", in_place, "ioctl", "", 0, "EOPNOTSUPP", "", "", true, true, alone},
        // The lock file beside the list, which the input takes, is made first.
        {"a hidden name taken", "", in_place, "openat", "O_CREAT|O_EXCL", 2, "EEXIST", no_unnamed, "", true, true,
         alone},
        {"no hidden name", "", in_place, "openat", "O_CREAT|O_EXCL", 2, "EACCES", no_unnamed, "", true, false, alone},
        // The new file cannot carry what the old one does: the copy over it.
        {"the old file's attribute names", "", in_place, "flistxattr", "", 1, "EIO", "", "", true, false, alone},
        {"the old file's attribute names, read", note, in_place, "flistxattr", "", 2, "EIO", "", "", true, false,
         alone},
        {"an attribute's value", note, in_place, "fgetxattr", "user.note", 1, "EIO", "", "", true, false, alone},
        {"an attribute given", note, in_place, "fsetxattr", "user.note", 1, "EIO", "", "", true, false, alone},
        {"an attribute of the folder's that the list lacks", inherits, in_place, "fremovexattr", "", 1, "EACCES", "",
         "", true, false, alone},
        // The input's look at the folder comes first, for the lock beside it.
        {"the folder's flags", "", in_place, "ioctl", "FS_IOC_GETFLAGS", 2, "EIO", "", "", true, false, alone},
        {"the old file's flags", "", in_place, "ioctl", "in.txt>, FS_IOC_GETFLAGS", 1, "EIO", "", "", true, false,
         alone},
        {"the file flags given", "chattr +d in.txt", in_place, "ioctl", "FS_IOC_SETFLAGS", 1, "EIO", "", "", true,
         false, alone},
        {"the owner given", "[ $(id -u) = 0 ] && chown 65534:65534 in.txt", in_place, "fchown", "", 1, "EPERM", "", "",
         true, false, alone},
        // An attribute that the new file carries with the old value, as a
        // label on an SELinux host, which may be neither removed nor set.
        {"an attribute the new file carries already", carries, in_place, "fremovexattr", "", 0, "EACCES",
         "-e inject=fsetxattr:error=EACCES:when=1+", "", true, true, alone},
        // A file mounted on its own: the copy over it.
        {"the rename over a mount", "", in_place, "renameat", "", 1, "EBUSY", "", "", true, false, alone},
        {"the lock before the copy over a mount", "", in_place, "fcntl", "F_WRLCK", 2, "ENOLCK", busy, write_error,
         false, false, alone},
        {"the copy after the rename over a mount", "", in_place, "pwrite64", "", 1, "EIO", busy, write_error, false,
         false, alone},
        // Another hard link: the list staged beside it, or in memory where the
        // folder takes no file, and copied over it.
        {"no staged list beside the list", linked, in_place, "openat", "O_CREAT|O_EXCL", 2, "EACCES", "", "", true,
         false, twin},
        {"the staged list in memory", linked, in_place, "openat", "\".\", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY", 2,
         "EACCES", "-e inject=memfd_create:error=EMFILE:when=1", create_error, false, false, twin},
        {"the staged list's sync", linked, in_place, "fsync", ".mapshuffle-", 1, "EIO", "", write_error, false, false,
         twin},
        {"the folder's sync before the copy", linked, in_place, "fsync", "", 2, "EIO", "", write_error, false, false,
         twin},
        // The input's try at the lock beside it, as it lets go, comes first.
        {"the lock before the copy", linked, in_place, "fcntl", "F_WRLCK", 2, "ENOLCK", "", write_error, false, false,
         twin},
        {"the lock beside the list, as the input is read", linked, in_place, "fcntl", "F_RDLCK", 1, "ENOLCK", "",
         "File open error: in.txt\r\n", false, false, twin},
        {"the space for the copy", linked, in_place, "fallocate", "", 1, "ENOSPC", "", write_error, false, false, twin},
        // After two looks each at the lock file beside the list as the input
        // takes it and lets go of it, and as the copy takes it.
        {"the staged list's size", linked, in_place, "newfstatat", ".mapshuffle-", 7, "EIO", "", write_error, false,
         false, twin},
        {"the staged list's bytes", linked, in_place, "mmap", "MAP_SHARED", 1, "ENOMEM", "", write_error, false, false,
         twin},
        {"the copy", linked, in_place, "pwrite64", "", 1, "EIO", "", write_error, false, false, twin},
        // The input and the other outputs.
        {"the input's lock", "", in_place, "fcntl", "F_RDLCK", 2, "ENOLCK", "", "File open error: in.txt\r\n", false,
         false, alone},
        {"the input's open", "", in_place, "openat", "/proc/self/fd/", 1, "EACCES", "", "File open error: in.txt\r\n",
         false, false, alone},
        // No /proc to open the walk's own descriptor again: the name, which
        // must still hold the file that the walk looked at.
        {"the input's open without /proc", "", in_place, "openat", "/proc/self/fd/", 1, "ENOENT", "", "", true, true,
         alone},
        {"a link on the input's path",
         "ln -s in.txt link.txt",
         "link.txt link.txt",
         "readlinkat",
         "",
         1,
         "EIO",
         "",
         "File open error: link.txt\r\n",
         false,
         false,
         {"in.txt", "link.txt"}},
        {"another output's rename",
         "echo untouched >out.txt",
         "in.txt out.txt",
         "renameat",
         "",
         1,
         "EPERM",
         "",
         "File write error: out.txt\r\n",
         false,
         false,
         {"in.txt", "out.txt"}},
        {"a new output's name", "", "in.txt new.txt", "linkat", "", 1, "EIO", "", "File write error: new.txt\r\n",
         false, false, alone},

    };
    fs::path folder = dir.path() / "run";
    std::string skipped;
    for (const auto& r : rows) {
        // The folder afresh, the list, then the row's own setup.
        auto prepare = [&] {
            fs::remove_all(folder);
            fs::create_directory(folder);
            write_bytes((folder / "in.txt").string(), three_maps);
            return run_script("cd '" + folder.string() + "' && " + (*r.setup ? r.setup : "true")).status == 0;
        };
        if (!prepare()) {
            skipped += std::string(r.what) + ": its setup needs root, acl, attr and a file system with ACLs; ";
            continue;
        }
        std::string log = dir.file("calls");
        std::string when = "1+";  // every call, for a row whose nth is 0
        if (r.nth > 0) {
            traced(folder, "-y -o '" + log + "' " + r.also, r.command);
            int call = nth_call(read_bytes(log), r.call, r.match, r.nth);
            fs::remove(log);
            EXPECT_GT(call, 0) << r.what << ": no such call";
            if (call == 0)
                continue;
            when = std::to_string(call);
            ASSERT_TRUE(prepare());
        }
        ino_t before = status_of((folder / "in.txt").string()).st_ino;
        process_result result = traced(folder,
                                       "-o /dev/null -e inject=" + std::string(r.call) + ":error=" + r.error +
                                           ":when=" + when + " " + r.also,
                                       r.command);
        if (*r.message)
            expect_failure(result, r.message);
        else
            expect_success(result);
        std::string list = read_bytes((folder / "in.txt").string());
        if (r.new_list)
            EXPECT_EQ(sorted_lines(list), three_lines) << r.what;
        else
            EXPECT_EQ(list, three_maps) << r.what;
        EXPECT_EQ(status_of((folder / "in.txt").string()).st_ino != before, r.replaced) << r.what;
        EXPECT_EQ(entries_of(folder), r.left) << r.what;
        if (fs::exists(folder / "out.txt")) {
            EXPECT_EQ(read_bytes((folder / "out.txt").string()), "untouched\n") << r.what;
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A kernel without open file description locks (before 3.15): flock takes
// their place, each lock of the kind the run needs, and none that waits in
// the kernel.
TEST_F(traced_run_test, without_open_file_description_locks_flock_takes_their_place)
{
    write_bytes(in, three_maps);
    fs::create_hard_link(in, dir.file("twin.txt"));  // written over in place, under an exclusive lock
    std::string log = dir.file("calls");
    process_result result = traced("-o '" + log + "' -e trace=flock,fcntl -e inject=fcntl:error=EINVAL:when=1+");
    expect_success(result);
    std::istringstream calls(read_bytes(log));
    fs::remove(log);
    std::vector<std::string> operations;  // each flock's, as strace spells it
    for (std::string line; std::getline(calls, line);) {
        if (line.rfind("flock(", 0) == 0)
            operations.push_back(line.substr(line.find(", ") + 2, line.find(')') - line.find(", ") - 2));
    }
    // The lock file beside the list and the list itself as the input is
    // read, the list's given up, the lock file's tried as the input lets go
    // of it, then taken for the copy and tried as the copy lets go of it.
    EXPECT_EQ(operations, (std::vector<std::string>{"LOCK_SH|LOCK_NB", "LOCK_SH|LOCK_NB", "LOCK_NB|LOCK_UN",
                                                    "LOCK_EX|LOCK_NB", "LOCK_EX|LOCK_NB", "LOCK_EX|LOCK_NB"}));
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
}

// A copy over the old file that fails once it has begun leaves the old
// list broken: the new one is then kept whole under its hidden name beside
// it, synced before the copy began, and the run fails.
TEST_F(traced_run_test, a_copy_that_breaks_the_old_list_keeps_the_new_one_beside_it)
{
    struct row {
        const char* what;
        const char* setup;
        const char* call;  // made to fail with EIO at its nth call
        int nth;
        const char* also;
    };
    const row rows[] = {
        {"the old file cut to the new list's size", "ln in.txt twin.txt", "ftruncate", 1, ""},
        {"the old file's sync after the copy", "ln in.txt twin.txt", "fsync", 3, ""},
        {"the copy over a file mounted on its own", "", "ftruncate", 1, "-e inject=renameat:error=EBUSY:when=1"},
    };
    fs::path folder = dir.path() / "run";
    for (const auto& r : rows) {
        auto prepare = [&] {
            fs::remove_all(folder);
            fs::create_directory(folder);
            write_bytes((folder / "in.txt").string(), three_maps);
            ASSERT_EQ(run_script("cd '" + folder.string() + "' && " + (*r.setup ? r.setup : "true")).status, 0)
                << r.what;
        };
        prepare();
        std::string log = dir.file("calls");
        traced(folder, "-o '" + log + "' " + r.also, "in.txt in.txt");
        int call = nth_call(read_bytes(log), r.call, "", r.nth);
        fs::remove(log);
        ASSERT_GT(call, 0) << r.what;
        prepare();
        process_result result = traced(folder,
                                       "-o /dev/null -e inject=" + std::string(r.call) +
                                           ":error=EIO:when=" + std::to_string(call) + " " + r.also,
                                       "in.txt in.txt");
        expect_failure(result, "File write error: in.txt\r\n");
        std::vector<std::string> names = entries_of(folder);
        auto staged = std::find_if(names.begin(), names.end(), [](const std::string& name) {
            return std::regex_match(name, std::regex("\\.in\\.txt\\.mapshuffle-[0-9a-f]{16}"));
        });
        ASSERT_NE(staged, names.end()) << r.what << ": no staged list kept";
        std::string new_list = read_bytes((folder / *staged).string());
        EXPECT_EQ(sorted_lines(new_list), three_lines) << r.what;
        std::string list = read_bytes((folder / "in.txt").string());
        EXPECT_NE(list, three_maps) << r.what;
        EXPECT_EQ(list.substr(0, new_list.size()), new_list) << r.what;
    }
}

// A name that another file takes while a new output is written is not the
// run's to give to the new file: the tracer holds the new file's sync back
// half a second, and a link is put at the name once the new output has its
// hidden name. The run fails, with the link and the file it leads to as they were,
// and nothing left beside them; without the link it writes the output.
TEST_F(traced_run_test, a_name_taken_while_a_new_output_is_written_is_left_as_it_is)
{
    write_bytes(in, three_maps);
    for (bool raced : {false, true}) {
        fs::remove(dir.file("new.txt"));
        write_bytes(dir.file("other"), "other\n");
        std::string race =
            raced ? "(until ls -A | grep -q '^.new.txt.mapshuffle-'; do sleep 0.01; done; ln -s other new.txt) & " : "";
        process_result r = run_script("cd '" + dir.path().string() + "' || exit 99; " + race +
                                      "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e "
                                      "inject=fsync:delay_enter=500000:when=1 "
                                      "\"$tool\" in.txt new.txt; status=$?; wait; exit $status");
        if (raced) {
            expect_failure(r, "File write error: new.txt\r\n");
            EXPECT_TRUE(fs::is_symlink(dir.file("new.txt")));
        } else {
            expect_success(r);
            EXPECT_EQ(sorted_lines(read_bytes(dir.file("new.txt"))), three_lines);
        }
        EXPECT_EQ(read_bytes(dir.file("other")), "other\n");
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"in.txt", "new.txt", "other"})) << raced;
    }
}

}  // namespace
