// How an output is opened: the input, by any route or link to it, replaced
// on close; any other file written in place; a held or another's file refused.
#include "platform/files.hpp"
#include "platform/files_fixture.hpp"
#include "platform/platform.hpp"
#include "platform/test_seams.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include "platform/descriptor_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <set>
#include <utility>
#endif

namespace fs = std::filesystem;

namespace {

TEST_F(files_test, every_route_to_the_input_replaces_it_on_close)
{
    struct row {
        const char* what;
        std::string input, output;
    };
    const std::string folder = dir.path().filename().string();
    const row rows[] = {
        {"the same path", in, in},
        {"another spelling", in, (dir.path() / "." / ".." / folder / "list.txt").string()},
        {"the input through another spelling", (dir.path() / "." / "list.txt").string(), in},
#ifndef _WIN32
        {"a symlinked folder", in, (dir.path() / "here" / "list.txt").string()},
#endif
    };
#ifndef _WIN32
    fs::create_directory_symlink(".", dir.path() / "here");
#endif
    for (const auto& r : rows) {
        write_bytes(in, old_bytes);
        auto before = entries();
        ASSERT_TRUE(write_output(r.output, read_input(r.input), "new list\r\n")) << r.what;
        EXPECT_EQ(read_bytes(in), "new list\r\n") << r.what;
        EXPECT_EQ(entries(), before) << r.what << ": a file was left behind";
    }
}

TEST_F(files_test, a_replacement_that_is_not_complete_leaves_the_old_file)
{
    auto before = entries();
    EXPECT_FALSE(write_output(in, read_input(in), "half a li", platform::close_action::abort));
    EXPECT_EQ(read_bytes(in), old_bytes);
    EXPECT_EQ(entries(), before);
}

#ifndef _WIN32
// A file handed in on a descriptor (/proc/self/fd/N) lies under a name that
// only the kernel knows: the list, reached so, is copied over, and waits
// whole until the close; any other file is written as the shell opened it,
// cut at the open.
TEST_F(files_test, a_file_handed_in_on_a_descriptor_is_copied_over_only_where_it_is_the_list)
{
    if (::access("/proc/self/fd", F_OK) != 0)
        GTEST_SKIP() << "no /proc";
    const std::string other = dir.file("other.txt");
    struct row {
        const char* what;
        std::string file;
        platform::output_kind kind;
        std::string at_open;  // what the file holds once the output is open
    };
    const row rows[] = {
        {"the list", in, platform::output_kind::copy_over, old_bytes},
        {"another file", other, platform::output_kind::plain, ""},
    };
    for (const auto& r : rows) {
        write_bytes(in, old_bytes);
        write_bytes(other, "other bytes\r\n");
        const platform::input_file& input = read_input(in);
        platform::descriptor handed(::open(r.file.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(handed) << r.what;
        const ino_t before = inode_of(r.file);
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(("/proc/self/fd/" + std::to_string(handed.get())).c_str(), input, out))
            << r.what;
        EXPECT_EQ(out.kind, r.kind) << r.what;
        EXPECT_EQ(read_bytes(r.file), r.at_open) << r.what;
        EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
        EXPECT_TRUE(platform::close_output(out, platform::close_action::commit)) << r.what;
        EXPECT_EQ(read_bytes(r.file), "new\r\n") << r.what;
        EXPECT_EQ(inode_of(r.file), before) << r.what;
        EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", "other.txt"})) << r.what;
    }
}
#endif

// Another file, there or not yet, is written as the list in place is, on
// POSIX: a new file that takes its place on close, the old bytes there until
// then, so that no reader of the old file holds a run up; one that is not
// complete leaves the old file, or none. On Windows it is truncated at the
// open and written in place.
TEST_F(files_test, another_file_is_written_anew_and_takes_its_place_on_close)
{
    const std::string other = dir.file("other.txt");
    for (const platform::input_file* input : {&read_input(in), &other_input()}) {
        for (bool there : {true, false}) {
            for (auto action : {platform::close_action::commit, platform::close_action::abort}) {
                const std::string what = std::string(there ? "an old file" : "a new file") +
                                         (action == platform::close_action::commit ? ", complete" : ", not complete");
                fs::remove(other);
                if (there)
                    write_bytes(other, std::string(5000, 'z'));
                platform::output_file out;
                ASSERT_TRUE(platform::open_output(other.c_str(), *input, out)) << what;
                EXPECT_TRUE(platform::write_all(out.file, "abc", 3));
#ifdef _WIN32
                EXPECT_EQ(out.kind, platform::output_kind::plain) << what;
                EXPECT_EQ(read_bytes(other), "abc") << what;
#else
                EXPECT_EQ(out.kind, platform::output_kind::rename_over) << what;
                EXPECT_EQ(fs::exists(other), there) << what << ": a name before the close";
                if (there) {
                    EXPECT_EQ(read_bytes(other), std::string(5000, 'z')) << what;
                }
#endif
                // A failed write is never a success.
                EXPECT_EQ(platform::close_output(out, action), action == platform::close_action::commit) << what;
                if (action == platform::close_action::commit) {
                    EXPECT_EQ(read_bytes(other), "abc") << what;
                } else {
#ifndef _WIN32
                    EXPECT_EQ(fs::exists(other), there) << what;
                    if (there) {
                        EXPECT_EQ(read_bytes(other), std::string(5000, 'z')) << what;
                    }
#endif
                }
                EXPECT_EQ(entries().size(), fs::exists(other) ? 2u : 1u) << what << ": a file left beside it";
            }
        }
    }
    EXPECT_EQ(read_bytes(in), old_bytes);
}

// Another run may have replaced the input since this one opened it: the
// file now at the input's path is some run's list, with the input's owner,
// group and mode, and is replaced too, never truncated. A file there that
// differs in any of them was put under the run, and is left as it is.
TEST_F(files_test, the_file_that_the_input_path_leads_to_now_is_replaced_too)
{
#ifdef _WIN32
    GTEST_SKIP() << "this system replaces no file that the input holds open";
#else
    struct row {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool replaced;
    };
    const uid_t user = ::geteuid() == 0 ? 61001 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 61001 : ::getegid();
    const row rows[] = {
        {"another run's list", user, group, 0640, true},
        {"another mode", user, group, 0644, false},
        {"another owner", 61002, group, 0640, false},
        {"another group", user, 61002, 0640, false},
    };
    std::string skipped;
    for (const auto& r : rows) {
        if (::geteuid() != 0 && (r.owner != user || r.group != group)) {
            skipped += std::string(r.what) + ": needs root; ";
            continue;
        }
        write_bytes(in, old_bytes);
        ASSERT_EQ(::chown(in.c_str(), user, group), 0);
        ASSERT_EQ(::chmod(in.c_str(), 0640), 0);
        const platform::input_file& input = read_input(in);
        std::string newer = dir.file("newer.txt");
        write_bytes(newer, "newer\r\n");
        ASSERT_EQ(::chown(newer.c_str(), r.owner, r.group), 0);
        ASSERT_EQ(::chmod(newer.c_str(), r.mode), 0);
        fs::rename(newer, in);
        platform::output_file out;
        bool opened = platform::open_output(in.c_str(), input, out);
        EXPECT_EQ(opened, r.replaced) << r.what;
        if (opened) {
            EXPECT_EQ(out.kind, platform::output_kind::rename_over) << r.what;
            EXPECT_EQ(read_bytes(in), "newer\r\n") << r.what;
            EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
            EXPECT_TRUE(platform::close_output(out, platform::close_action::commit)) << r.what;
        }
        EXPECT_EQ(read_bytes(in), opened ? "new\r\n" : "newer\r\n") << r.what;
        held.reset();
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
#endif
}

#ifndef _WIN32
// The list's path swapped for a link to another file once the list is
// read: however the output's path spells the list's place, the file the
// link leads to is not the list's to write, and the run fails with both
// files as they were.
TEST_F(files_test, the_lists_place_is_told_by_its_folder_not_its_spelling)
{
    const std::string folder = dir.path().string();
    const std::string name = dir.path().filename().string();
    fs::create_directory(dir.path() / "sub");
    fs::create_directory_symlink(".", dir.path() / "here");
    std::string victim = dir.file("victim.txt");
    for (const std::string& output : {in, folder + "/./list.txt", folder + "//list.txt", folder + "/sub/../list.txt",
                                      folder + "/../" + name + "/list.txt", folder + "/here/list.txt"}) {
        write_bytes(in, old_bytes);
        write_bytes(victim, "victim\r\n");
        const platform::input_file& input = read_input(in);
        fs::rename(in, dir.file("list.old"));
        fs::create_symlink("victim.txt", in);
        platform::output_file out;
        EXPECT_FALSE(platform::open_output(output.c_str(), input, out)) << output;
        EXPECT_EQ(read_bytes(victim), "victim\r\n") << output;
        EXPECT_EQ(read_bytes(dir.file("list.old")), old_bytes) << output;
        fs::remove(in);
        fs::rename(dir.file("list.old"), in);
    }
}

TEST_F(files_test, a_symlink_stays_a_link_to_the_replaced_file)
{
    fs::create_directory(dir.path() / "links");
    std::string link = dir.file("links/list.txt");
    // A target longer than a first guess at its length, through a second link.
    std::string detour;
    for (int i = 0; i < 150; ++i)
        detour += "./";
    std::string relay = dir.file("links/relay");
    fs::create_symlink(detour + "../list.txt", relay);
    fs::create_symlink("relay", link);
    for (const auto& [input, output] : {std::pair{in, link}, std::pair{link, link}, std::pair{link, in}}) {
        write_bytes(in, old_bytes);
        ino_t before = inode_of(in);
        ASSERT_TRUE(write_output(output, read_input(input), "new\r\n"));
        EXPECT_NE(inode_of(in), before) << "written in place, not replaced";
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "relay");
        EXPECT_EQ(fs::read_symlink(relay), detour + "../list.txt");
        EXPECT_EQ(read_bytes(in), "new\r\n");
        EXPECT_EQ(entries(), (std::set<std::string>{"links", "list.txt"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "links"), fs::directory_iterator()), 2);
    }
}

// Far longer than a lock that is free or refused takes, under the
// sanitizers on a loaded machine: the bound past a wait.
constexpr auto slack = std::chrono::seconds(5);

// The run's budget for its waits, shortened for a test and restored after.
class shortened_budget {
public:
    explicit shortened_budget(std::chrono::milliseconds wait) { platform::wait_budget = wait; }
    shortened_budget(const shortened_budget&) = delete;
    shortened_budget& operator=(const shortened_budget&) = delete;
    ~shortened_budget() { platform::wait_budget = saved_; }

private:
    std::chrono::milliseconds saved_ = platform::wait_budget;
};

// Another run's open file of `path`, which holds the lock that a run holds
// as it reads it, or as it writes it.
platform::descriptor held_by_another_run(const std::string& path, bool writing)
{
    platform::descriptor file(::open(path.c_str(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    struct flock range {};
    range.l_type = writing ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(file.get(), F_OFD_SETLK, &range), 0) << path;
    return file;
}

// No lock that a reader or a writer holds on an output keeps a run from
// writing it: a new file takes its place, or, for a list of two links, the
// copy over it is kept from other runs by a lock beside it, which no mere
// reader can open. The old file's readers keep reading the old bytes.
// Another run's hold on that lock beside the list, as it copies a list over
// it or reads it, is waited for within the run's budget: then the close
// fails, with the list as it was and nothing left beside it.
TEST_F(files_test, no_lock_on_an_output_holds_a_run_up_but_another_runs_copy_over_it)
{
    enum class target { other_file, the_list, the_linked_list };
    struct row {
        const char* what;
        target output;
        bool on_lock_file;  // held on the lock beside the list, or on the output itself
        bool writing;       // the holder writes, or reads
        bool closes;
    };
    const row rows[] = {
        {"another file that a reader holds", target::other_file, false, false, true},
        {"another file that a writer holds", target::other_file, false, true, true},
        {"the list that a reader holds", target::the_list, false, false, true},
        {"the list of two links that a reader holds", target::the_linked_list, false, false, true},
        {"the list of two links that a writer holds", target::the_linked_list, false, true, true},
        {"the list of two links that a run copies over", target::the_linked_list, true, true, false},
        {"the list of two links that a run reads", target::the_linked_list, true, false, false},
    };
    const std::string other = dir.file("other.txt"), twin = dir.file("twin.txt");
    const std::string lock_file = dir.file(".list.txt.mapshuffle-lock");
    for (const auto& r : rows) {
        platform::renew_wait_budget();
        // Long enough that a wait would show, where none is due.
        shortened_budget wait(r.closes ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(200));
        write_bytes(in, old_bytes);
        write_bytes(other, "other\r\n");
        if (r.output == target::the_linked_list)
            fs::create_hard_link(in, twin);
        const std::string& output = r.output == target::other_file ? other : in;
        const std::string kept = r.output == target::other_file ? "other\r\n" : old_bytes;
        const platform::input_file& input = read_input(in);
        if (r.on_lock_file)
            write_bytes(lock_file, "");
        auto before = entries();
        platform::descriptor holder = held_by_another_run(r.on_lock_file ? lock_file : output, r.writing);
        platform::output_file out;
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(platform::open_output(output.c_str(), input, out)) << r.what;
        EXPECT_EQ(out.kind, r.output == target::the_linked_list ? platform::output_kind::copy_over
                                                                : platform::output_kind::rename_over)
            << r.what;
        EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
        bool closed = platform::close_output(out, platform::close_action::commit);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(closed, r.closes) << r.what;
        if (closed) {
            EXPECT_LT(took, slack) << r.what;
            EXPECT_EQ(read_bytes(output), "new\r\n") << r.what;
            if (!r.on_lock_file && r.output != target::the_linked_list) {
                char bytes[64];
                ssize_t got = ::pread(holder.get(), bytes, sizeof bytes, 0);
                EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), kept) << r.what;
            }
        } else {
            EXPECT_GE(took, platform::wait_budget) << r.what;
            EXPECT_LT(took, platform::wait_budget + slack) << r.what;
            EXPECT_EQ(read_bytes(output), kept) << r.what;
        }
        EXPECT_EQ(entries(), before) << r.what << ": a file was left beside it, or the held lock file went";
        holder.reset();
        held.reset();
        fs::remove(twin);
        fs::remove(lock_file);
    }
}

// The input is read beside other readers at once, and waits for a run that
// writes it, within the run's budget, to fail then with nothing left open:
// a run that writes the file itself, or one that copies a list over it and
// holds the lock beside it. Once read, what it held goes, and the lock file
// with it.
TEST_F(files_test, an_input_is_read_beside_readers_and_not_while_a_run_writes_it)
{
    shortened_budget wait(std::chrono::milliseconds(200));
    const std::string lock_file = dir.file(".list.txt.mapshuffle-lock");
    enum class holder { reader, writer, copier };
    for (holder by : {holder::reader, holder::writer, holder::copier}) {
        platform::renew_wait_budget();
        const bool reading = by == holder::reader;
        if (by == holder::copier)
            write_bytes(lock_file, "");
        platform::descriptor held = held_by_another_run(by == holder::copier ? lock_file : in, !reading);
        int descriptors = open_descriptors();
        auto start = std::chrono::steady_clock::now();
        platform::input input = platform::open_input_file(in.c_str());
        auto took = std::chrono::steady_clock::now() - start;
        const bool opened = static_cast<bool>(input);
        EXPECT_EQ(opened, reading) << static_cast<int>(by);
        if (opened) {
            EXPECT_TRUE(fs::exists(lock_file)) << "no lock beside the list while it is read";
            char bytes[64];
            std::ptrdiff_t got = platform::read(platform::input_handle(*input), bytes, sizeof bytes);
            EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0))), old_bytes);
            platform::let_go(*input);
            EXPECT_FALSE(fs::exists(lock_file)) << "the lock file left once the list was read";
            input.reset();
        } else {
            EXPECT_GE(took, platform::wait_budget) << static_cast<int>(by);
            EXPECT_LT(took, platform::wait_budget + slack) << static_cast<int>(by);
        }
        EXPECT_EQ(open_descriptors(), descriptors) << static_cast<int>(by);
        held.reset();
        fs::remove(lock_file);
    }
}

// In a sticky folder that others may write, another user's file is not the
// run's to write, as an output or as the list in place: the open fails and
// the file keeps its bytes. The runner's own file there is written, and so
// is another's in a folder that is not sticky.
TEST_F(files_test, another_users_file_in_a_shared_sticky_folder_is_not_written)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make another user's file";
    struct row {
        const char* what;
        mode_t folder_mode;
        uid_t owner;
        bool in_place;
        bool opens;
    };
    const row rows[] = {
        {"another's file, sticky and open to all", 01777, 65534, false, false},
        {"another's list in place there", 01777, 65534, true, false},
        {"root's own file there", 01777, 0, false, true},
        {"root's own list in place there", 01777, 0, true, true},
        {"another's file, open to all but not sticky", 0777, 65534, false, true},
        {"another's list in place, open to all but not sticky", 0777, 65534, true, true},
    };
    const fs::path folder = dir.path() / "shared";
    const std::string list = (folder / "list.txt").string();
    for (const auto& r : rows) {
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), r.folder_mode), 0);
        write_bytes(list, old_bytes);
        ASSERT_EQ(::chown(list.c_str(), r.owner, r.owner), 0);
        const platform::input_file& input = r.in_place ? read_input(list) : other_input();
        platform::output_file out;
        bool opened = platform::open_output(list.c_str(), input, out);
        EXPECT_EQ(opened, r.opens) << r.what;
        if (opened) {
            EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
            EXPECT_TRUE(platform::close_output(out, platform::close_action::commit)) << r.what;
        }
        EXPECT_EQ(read_bytes(list), r.opens ? "new\r\n" : old_bytes) << r.what;
        held.reset();
        fs::remove_all(folder);
    }
}
#endif

}  // namespace
