// How an output is opened: the input, by any route or link to it, replaced
// on close; any other file written in place; a held or another's file refused.
#include "platform/files.hpp"
#include "platform/files_fixture.hpp"
#include "platform/platform.hpp"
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
        ASSERT_TRUE(write_output(r.output, open_input(r.input), "new list\r\n")) << r.what;
        EXPECT_EQ(read_bytes(in), "new list\r\n") << r.what;
        EXPECT_EQ(entries(), before) << r.what << ": a file was left behind";
    }
}

TEST_F(files_test, a_replacement_that_is_not_complete_leaves_the_old_file)
{
    auto before = entries();
    EXPECT_FALSE(write_output(in, open_input(in), "half a li", platform::close_action::abort));
    EXPECT_EQ(read_bytes(in), old_bytes);
    EXPECT_EQ(entries(), before);
}

TEST_F(files_test, another_file_is_truncated_and_written_in_place)
{
    std::string other = dir.file("other.txt");
    write_bytes(other, std::string(5000, 'z'));
    platform::open_input none;
    for (platform::open_input* input : {&open_input(in), &none}) {
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(other.c_str(), *input, out));
        EXPECT_EQ(read_bytes(other), "");  // truncated at the open, as always
        EXPECT_EQ(out.kind, platform::output_kind::plain);
        EXPECT_TRUE(platform::write_all(out.file, "abc", 3));
        EXPECT_TRUE(platform::close_output(out, platform::close_action::commit));
        EXPECT_EQ(read_bytes(other), "abc");
        write_bytes(other, "xyz");
        ASSERT_TRUE(platform::open_output(other.c_str(), *input, out));
        EXPECT_FALSE(platform::close_output(out, platform::close_action::abort));  // a failed write is never a success
    }
    EXPECT_EQ(read_bytes(in), old_bytes);
}

// Another run may have replaced the input since this one opened it: the
// file now at the input's path is some run's input, and is replaced too,
// never truncated.
TEST_F(files_test, the_file_that_the_input_path_leads_to_now_is_replaced_too)
{
#ifdef _WIN32
    GTEST_SKIP() << "this system replaces no file that the input holds open";
#endif
    platform::open_input& input = open_input(in);
    std::string newer = dir.file("newer.txt");
    write_bytes(newer, old_bytes);
    fs::rename(newer, in);
    platform::output_file out;
    ASSERT_TRUE(platform::open_output(in.c_str(), input, out));
    EXPECT_EQ(out.kind, platform::output_kind::rename_over);
    EXPECT_EQ(read_bytes(in), old_bytes);
    EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
    EXPECT_TRUE(platform::close_output(out, platform::close_action::commit));
    EXPECT_EQ(read_bytes(in), "new\r\n");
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
        platform::open_input& input = open_input(in);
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
        ASSERT_TRUE(write_output(output, open_input(input), "new\r\n"));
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

// The wait for another run's lock, shortened for a test and restored after.
class shortened_lock_wait {
public:
    explicit shortened_lock_wait(std::chrono::milliseconds wait) { platform::lock_wait = wait; }
    shortened_lock_wait(const shortened_lock_wait&) = delete;
    shortened_lock_wait& operator=(const shortened_lock_wait&) = delete;
    ~shortened_lock_wait() { platform::lock_wait = saved_; }

private:
    std::chrono::milliseconds saved_ = platform::lock_wait;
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

// Another run's lock on an output is waited for, `lock_wait` at most: then
// the open fails, with the file as it was and nothing left beside it. A
// replacement locks nothing, and the old file's readers keep reading it.
TEST_F(files_test, an_output_that_another_run_holds_fails_after_a_bounded_wait)
{
    shortened_lock_wait wait(std::chrono::milliseconds(200));
    enum class target { other_file, the_list, the_linked_list };
    struct row {
        const char* what;
        target output;
        bool writing;  // the other run writes the file, or reads it
        bool opens;
    };
    const row rows[] = {
        {"another file that a run reads", target::other_file, false, false},
        {"another file that a run writes", target::other_file, true, false},
        {"the list that a run reads, replaced", target::the_list, false, true},
        {"the list of two links that a run reads, overwritten", target::the_linked_list, false, false},
        {"the list of two links that a run writes, overwritten", target::the_linked_list, true, false},
    };
    const std::string other = dir.file("other.txt"), twin = dir.file("twin.txt");
    for (const auto& r : rows) {
        write_bytes(in, old_bytes);
        write_bytes(other, "other\r\n");
        if (r.output == target::the_linked_list)
            fs::create_hard_link(in, twin);
        const std::string& output = r.output == target::other_file ? other : in;
        const std::string& kept = r.output == target::other_file ? "other\r\n" : old_bytes;
        platform::open_input& input = open_input(in);
        // The input's own lock goes first, as the output's open lets it go,
        // so that the other run takes its lock in between.
        EXPECT_TRUE(platform::lock(static_cast<int>(input.file), platform::lock_kind::none));
        auto before = entries();
        platform::descriptor holder = held_by_another_run(output, r.writing);
        platform::output_file out;
        auto start = std::chrono::steady_clock::now();
        bool opened = platform::open_output(output.c_str(), input, out);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(opened, r.opens) << r.what;
        if (opened) {
            EXPECT_EQ(out.kind, platform::output_kind::rename_over) << r.what;
            EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
            EXPECT_TRUE(platform::close_output(out, platform::close_action::commit)) << r.what;
            EXPECT_EQ(read_bytes(output), "new\r\n") << r.what;
            char bytes[64];
            ssize_t got = ::read(holder.get(), bytes, sizeof bytes);
            EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), old_bytes) << r.what;
        } else {
            EXPECT_GE(took, platform::lock_wait) << r.what;
            EXPECT_LT(took, platform::lock_wait + slack) << r.what;
            EXPECT_EQ(read_bytes(output), kept) << r.what;
            EXPECT_EQ(entries(), before) << r.what << ": a file was left beside it";
        }
        release();
        fs::remove(twin);
    }
}

// The input is read beside other readers at once, and waits for a run that
// writes it, `lock_wait` at most, to fail then with nothing left open.
TEST_F(files_test, an_input_is_read_beside_readers_and_not_while_a_run_writes_it)
{
    shortened_lock_wait wait(std::chrono::milliseconds(200));
    for (bool writing : {false, true}) {
        platform::descriptor holder = held_by_another_run(in, writing);
        int descriptors = open_descriptors();
        platform::open_input input;
        auto start = std::chrono::steady_clock::now();
        bool opened = platform::open_input_file(in.c_str(), input);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(opened, !writing) << writing;
        if (opened) {
            char bytes[64];
            std::ptrdiff_t got = platform::read(input.file, bytes, sizeof bytes);
            EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0))), old_bytes);
            EXPECT_TRUE(platform::close(input.file));
        } else {
            EXPECT_GE(took, platform::lock_wait);
            EXPECT_LT(took, platform::lock_wait + slack);
        }
        EXPECT_EQ(open_descriptors(), descriptors) << writing;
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
        platform::open_input none;
        platform::open_input& input = r.in_place ? open_input(list) : none;
        platform::output_file out;
        bool opened = platform::open_output(list.c_str(), input, out);
        EXPECT_EQ(opened, r.opens) << r.what;
        if (opened) {
            EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
            EXPECT_TRUE(platform::close_output(out, platform::close_action::commit)) << r.what;
        }
        EXPECT_EQ(read_bytes(list), r.opens ? "new\r\n" : old_bytes) << r.what;
        release();
        fs::remove_all(folder);
    }
}
#endif

}  // namespace
