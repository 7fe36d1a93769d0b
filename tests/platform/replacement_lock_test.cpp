// The lock file beside a list that runs which write it over in place take
// turns by, and that runs which read it hold: one that is not the run's to
// use is left as it is, and the lock is then one on the list itself; one
// that another run put in its place as the run opened it is the one the run
// waits for; and one that another run holds as the run lets go is not
// removed.
#include "platform/descriptor_posix.hpp"
#include "platform/files.hpp"
#include "platform/files_fixture.hpp"
#include "platform/test_seams.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A lock that another run holds on `path`.
platform::descriptor held_by_another_run(const std::string& path, short kind)
{
    platform::descriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct flock range {};
    range.l_type = kind;
    range.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(file.get(), F_OFD_SETLK, &range), 0) << path;
    return file;
}

// Whether a run could take an exclusive lock on the list itself now.
bool list_is_free(const std::string& path)
{
    platform::descriptor probe(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    return ::fcntl(probe.get(), F_OFD_SETLK, &range) == 0;
}

// What lies at the lock file's name and is not a lock file of the run's:
// another user's file, a file of two links, a pipe, a link. The run reads
// and copies over the list of two links all the same, with the lock on the
// list itself, and leaves the thing at that name as it was.
TEST_F(files_test, a_lock_file_that_is_not_the_runs_is_left_and_the_list_itself_locked)
{
    const std::string lock_file = dir.file(".list.txt.mapshuffle-lock");
    const std::string other = dir.file("other.txt");
    struct row {
        const char* what;
        const char* plant;  // a shell command in the test's folder
        bool needs_root;
    };
    const row rows[] = {
        {"another user's file", "touch .list.txt.mapshuffle-lock && chown 61001 .list.txt.mapshuffle-lock", true},
        {"a file of two links", "ln other.txt .list.txt.mapshuffle-lock", false},
        {"a pipe", "mkfifo .list.txt.mapshuffle-lock", false},
        {"a link", "ln -s other.txt .list.txt.mapshuffle-lock", false},
    };
    fs::create_hard_link(in, dir.file("twin.txt"));  // written over in place
    std::string skipped;
    for (const auto& r : rows) {
        if (r.needs_root && ::geteuid() != 0) {
            skipped += std::string(r.what) + ": needs root; ";
            continue;
        }
        write_bytes(in, old_bytes);
        write_bytes(other, "other\r\n");
        ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + r.plant).c_str()), 0) << r.what;
        struct stat planted {};
        ASSERT_EQ(::lstat(lock_file.c_str(), &planted), 0);
        ASSERT_TRUE(write_output(in, read_input(in), "new list\r\n")) << r.what;
        EXPECT_EQ(read_bytes(in), "new list\r\n") << r.what;
        struct stat left {};
        ASSERT_EQ(::lstat(lock_file.c_str(), &left), 0) << r.what << ": removed";
        EXPECT_EQ(left.st_ino, planted.st_ino) << r.what;
        EXPECT_EQ(left.st_uid, planted.st_uid) << r.what;
        EXPECT_EQ(read_bytes(other), "other\r\n") << r.what;
        EXPECT_TRUE(list_is_free(in)) << r.what << ": the list's own lock is still held";
        fs::remove(lock_file);
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Races at the step where a run has the lock file open and does not yet
// hold it: as it takes it to copy over the list, the last holder removes it
// and another run makes a new one, which it holds: the run waits for that
// one, and fails at the end of its budget with the list as it was. As it
// lets go after the copy, another run puts a new one in its place, which it
// holds: the run leaves that one there.
TEST_F(files_test, the_lock_file_that_another_run_made_meanwhile_is_the_one_that_counts)
{
    const std::string lock_file = dir.file(".list.txt.mapshuffle-lock");
    fs::create_hard_link(in, dir.file("twin.txt"));
    static std::string path;
    static int opened;
    static int at;
    static platform::descriptor another;
    path = lock_file;
    for (int step : {3, 4}) {  // the copy's take and its letting go, after the read's
        const bool taking = step == 3;
        write_bytes(in, old_bytes);
        opened = 0;
        at = step;
        another.reset();
        platform::wait_budget = std::chrono::milliseconds(200);
        platform::renew_wait_budget();
        platform::replace_step_hook = [](platform::replace_step s) {
            if (s != platform::replace_step::lock_opened || ++opened != at)
                return;
            fs::remove(path);
            write_bytes(path, "");
            another = held_by_another_run(path, at == 3 ? F_WRLCK : F_RDLCK);
        };
        bool written = write_output(in, read_input(in), "new list\r\n");
        platform::replace_step_hook = nullptr;
        platform::wait_budget = std::chrono::seconds(30);
        EXPECT_EQ(opened, 4) << step;
        EXPECT_EQ(written, !taking) << step;
        EXPECT_EQ(read_bytes(in), taking ? old_bytes : "new list\r\n") << step;
        struct stat left {};
        EXPECT_EQ(::lstat(lock_file.c_str(), &left), 0) << step << ": another run's lock file removed";
        struct stat held {};
        ASSERT_EQ(::fstat(another.get(), &held), 0);
        EXPECT_EQ(left.st_ino, held.st_ino) << step;
        another.reset();
        fs::remove(lock_file);
    }
}

}  // namespace
