// Where the old file cannot be replaced, the new list is staged whole, beside
// it or in memory, and copied over it on close; a copy that breaks keeps it.
#include "platform/files.hpp"
#include "platform/files_fixture.hpp"
#include "platform/platform.hpp"
#include "platform/test_seams.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/replacement_posix.hpp"

#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#endif

namespace fs = std::filesystem;

namespace {

// Where the old file cannot be replaced faithfully, the new list is staged
// whole and copied over it on close: until then the old file keeps every
// byte, and a list that is not complete never reaches it.
TEST_F(files_test, a_file_with_another_hard_link_is_overwritten_on_close)
{
    std::string twin = dir.file("twin.txt");
    fs::create_hard_link(in, twin);
    for (auto action : {platform::close_action::abort, platform::close_action::commit}) {
        const bool commit = action == platform::close_action::commit;
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(in.c_str(), read_input(twin), out));
        EXPECT_EQ(out.kind, platform::output_kind::copy_over);
        EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
        EXPECT_EQ(read_bytes(in), old_bytes);
        EXPECT_EQ(platform::close_output(out, action), commit);
        EXPECT_EQ(read_bytes(in), commit ? "new\r\n" : old_bytes);
        EXPECT_EQ(read_bytes(twin), read_bytes(in));
        EXPECT_TRUE(fs::equivalent(in, twin));
        EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", "twin.txt"}));
    }
}

// Cut short once the old file has room for the new list, and before a byte
// of that list is written over it, a run leaves the old bytes whole: at most
// zeros follow them, where the system takes the room by writing them.
TEST_F(files_test, a_file_written_over_keeps_its_old_bytes_until_it_has_room_for_the_new_ones)
{
    fs::create_hard_link(in, dir.file("twin.txt"));
    static std::string path;
    static std::vector<std::string> seen;
    path = in;
    seen.clear();
    platform::replace_step_hook = [](platform::replace_step step) {
        if (step == platform::replace_step::room_taken)
            seen.push_back(read_bytes(path));
    };
    const std::string new_bytes(3 * old_bytes.size(), 'n');
    bool closed = write_output(in, read_input(in), new_bytes);
    platform::replace_step_hook = nullptr;
    EXPECT_TRUE(closed);
    ASSERT_EQ(seen.size(), 1U);
    std::string left = seen[0];
    EXPECT_EQ(left.substr(0, old_bytes.size()), old_bytes);
    EXPECT_EQ(left.find_first_not_of('\0', old_bytes.size()), std::string::npos)
        << "new bytes before the room was taken";
    EXPECT_LE(left.size(), new_bytes.size());
    EXPECT_EQ(read_bytes(in), new_bytes);
}

#ifndef _WIN32
// A folder that takes new names but gives none up (append-only) cannot
// take a rename: the list is overwritten, and no hidden name is left there.
TEST_F(files_test, an_append_only_folder_gets_the_list_overwritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a folder append-only";
    int flags = flags_of(dir.path().string());
    if (flags < 0 || !set_flags(dir.path().string(), flags | FS_APPEND_FL))
        GTEST_SKIP() << "no file flags on this file system";
    ino_t before = inode_of(in);
    platform::output_file out;
    bool opened = platform::open_output(in.c_str(), read_input(in), out);
    EXPECT_EQ(out.kind, platform::output_kind::copy_over);
    bool closed = opened && platform::write_all(out.file, "new\r\n", 5) &&
                  platform::close_output(out, platform::close_action::commit);
    EXPECT_TRUE(set_flags(dir.path().string(), flags));
    EXPECT_TRUE(closed);
    EXPECT_EQ(read_bytes(in), "new\r\n");
    EXPECT_EQ(inode_of(in), before);
    EXPECT_EQ(entries(), std::set<std::string>{"list.txt"});
}

// A list that is overwritten in place is staged beside it, under a hidden
// name and its owner's alone, so that a copy over the old one that breaks
// leaves the new list whole there; once the copy is done, or the output
// aborted, it goes.
TEST_F(files_test, a_list_overwritten_in_place_is_staged_beside_it_under_a_hidden_name)
{
    fs::create_hard_link(in, dir.file("twin.txt"));
    const std::string new_bytes = "the new list\r\n";
    for (auto action : {platform::close_action::abort, platform::close_action::commit}) {
        const bool commit = action == platform::close_action::commit;
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(in.c_str(), read_input(in), out));
        EXPECT_EQ(out.kind, platform::output_kind::copy_over);
        const std::string hidden = out.replacing->hidden;
        ASSERT_GT(hidden.size(), 16u);
        EXPECT_EQ(hidden.substr(0, hidden.size() - 16), ".list.txt.mapshuffle-");
        EXPECT_EQ(hidden.substr(hidden.size() - 16).find_first_not_of("0123456789abcdef"), std::string::npos) << hidden;
        EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", "twin.txt", hidden}));
        EXPECT_TRUE(platform::write_all(out.file, new_bytes.data(), new_bytes.size()));
        EXPECT_EQ(read_bytes(dir.file(hidden)), new_bytes);
        struct stat staged {};
        ASSERT_EQ(::lstat(dir.file(hidden).c_str(), &staged), 0);
        EXPECT_TRUE(S_ISREG(staged.st_mode));
        EXPECT_EQ(staged.st_mode & 07777, 0600u);
        EXPECT_EQ(staged.st_uid, ::geteuid());
        EXPECT_EQ(read_bytes(in), old_bytes);
        EXPECT_EQ(platform::close_output(out, action), commit);
        EXPECT_EQ(read_bytes(in), commit ? new_bytes : old_bytes);
        EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", "twin.txt"}));
    }
}

// Root bound by the folders' permissions while it lives, as any other user
// is: this thread's effective capabilities without the two that override
// them.
class bound_by_permissions {
public:
    bound_by_permissions()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        bound_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    bound_by_permissions(const bound_by_permissions&) = delete;
    bound_by_permissions& operator=(const bound_by_permissions&) = delete;
    ~bound_by_permissions()
    {
        if (bound_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    bool bound() const { return bound_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool bound_ = false;
};

// Where the list's folder takes no new file, gives up no name, or may be
// searched but not read (and so takes no sync), the list is staged in
// memory: nothing appears beside it while the run writes, and the list is
// still overwritten whole on close.
TEST_F(files_test, where_the_folder_takes_no_file_the_list_is_staged_in_memory)
{
    enum class folder_is { append_only, searched_not_read, read_only };
    struct row {
        const char* what;
        folder_is how;
        mode_t mode;
    };
    const row rows[] = {
        {"an append-only folder", folder_is::append_only, 0755},
        {"a folder that may be searched but not read", folder_is::searched_not_read, 0311},
        {"a folder that may be read but takes no file", folder_is::read_only, 0555},
    };
    const bool root = ::geteuid() == 0;
    const fs::path folder = dir.path() / "folder";
    const std::string list = (folder / "list.txt").string();
    const std::string new_bytes = "the new list\r\n";
    std::string skipped;
    for (const auto& r : rows) {
        fs::create_directory(folder);
        write_bytes(list, old_bytes);
        ino_t before = inode_of(list);
        int flags = flags_of(folder.string());
        if (r.how == folder_is::append_only &&
            (!root || flags < 0 || !set_flags(folder.string(), flags | FS_APPEND_FL))) {
            skipped += std::string(r.what) + ": needs root and file flags; ";
            fs::remove_all(folder);
            continue;
        }
        const bool flagged = r.how == folder_is::append_only;  // which takes no chmod
        if (!flagged) {
            ASSERT_EQ(::chmod(folder.c_str(), r.mode), 0);
        }
        const bool bind_root = root && r.how != folder_is::append_only;
        platform::output_file out;
        bool opened = false;
        {
            std::optional<bound_by_permissions> bound;
            if (bind_root)
                bound.emplace();
            ASSERT_TRUE(!bound || bound->bound()) << "the capabilities stay";
            held = platform::open_input_file(list.c_str());
            if (held) {
                platform::let_go(*held);
                opened = platform::open_output(list.c_str(), *held, out);
            }
        }
        EXPECT_TRUE(opened) << r.what;
        if (!root && !flagged)
            ::chmod(folder.c_str(), 0755);  // to be listed
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{"list.txt"}) << r.what << ": staged beside the list";
        if (!root && !flagged)
            ::chmod(folder.c_str(), r.mode);
        EXPECT_EQ(out.kind, platform::output_kind::copy_over) << r.what;
        EXPECT_EQ(out.replacing->hidden, "") << r.what;
        bool closed = opened && platform::write_all(out.file, new_bytes.data(), new_bytes.size()) &&
                      platform::close_output(out, platform::close_action::commit);
        EXPECT_TRUE(closed) << r.what;
        if (flagged) {
            EXPECT_TRUE(set_flags(folder.string(), flags));
        }
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(read_bytes(list), new_bytes) << r.what;
        EXPECT_EQ(inode_of(list), before) << r.what;
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{"list.txt"}) << r.what;
        held.reset();
        fs::remove_all(folder);
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A new output where no new file can wait beside its name (an append-only
// folder, one that may be written but not read) is made at its name, as the
// shell would make it, and written there; one that takes no file at all
// gets none. A file that another run makes at the name meanwhile is looked
// at anew, and written over.
TEST_F(files_test, a_new_output_where_no_file_can_wait_beside_it_is_made_at_its_name)
{
    enum class folder_is { append_only, written_not_read, read_only };
    struct row {
        const char* what;
        folder_is how;
        mode_t mode;
        bool opens;
        bool appears = false;
    };
    const row rows[] = {
        {"an append-only folder", folder_is::append_only, 0755, true},
        {"a folder that may be written but not read", folder_is::written_not_read, 0300, true},
        {"a folder that takes no file", folder_is::read_only, 0555, false},
        {"a folder that may be written but not read, the name taken meanwhile", folder_is::written_not_read, 0300, true,
         true},
    };
    static std::string name;
    static bool appears;
    static int walks;
    const bool root = ::geteuid() == 0;
    const fs::path folder = dir.path() / "folder";
    const std::string output = (folder / "new.txt").string();
    std::string skipped;
    for (const auto& r : rows) {
        fs::create_directory(folder);
        int flags = flags_of(folder.string());
        const bool flagged = r.how == folder_is::append_only;
        if (flagged && (!root || flags < 0 || !set_flags(folder.string(), flags | FS_APPEND_FL))) {
            skipped += std::string(r.what) + ": needs root and file flags; ";
            fs::remove_all(folder);
            continue;
        }
        if (!flagged) {
            ASSERT_EQ(::chmod(folder.c_str(), r.mode), 0);
        }
        platform::output_file out;
        bool opened = false;
        name = output;
        appears = r.appears;
        walks = 0;
        platform::replace_step_hook = [](platform::replace_step step) {
            if (step == platform::replace_step::walked && appears && ++walks == 1)
                write_bytes(name, "another run's\r\n");
        };
        {
            std::optional<bound_by_permissions> bound;
            if (root && !flagged)
                bound.emplace();
            ASSERT_TRUE(!bound || bound->bound()) << "the capabilities stay";
            opened = platform::open_output(output.c_str(), other_input(), out);
        }
        platform::replace_step_hook = nullptr;
        EXPECT_EQ(opened, r.opens) << r.what;
        if (opened) {
            EXPECT_EQ(out.kind, r.appears ? platform::output_kind::copy_over : platform::output_kind::plain) << r.what;
            EXPECT_TRUE(platform::write_all(out.file, "abc", 3));
            EXPECT_TRUE(platform::close_output(out, platform::close_action::commit)) << r.what;
        }
        if (flagged) {
            EXPECT_TRUE(set_flags(folder.string(), flags));
        }
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(entries_of(folder), r.opens ? std::vector<std::string>{"new.txt"} : std::vector<std::string>{})
            << r.what;
        if (r.opens) {
            EXPECT_EQ(read_bytes(output), "abc") << r.what;
        }
        fs::remove_all(folder);
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A copy over the old file that fails part way leaves neither list whole
// there: the staged list beside it, the only whole copy of the new one,
// stays. One that fails before its first byte leaves the old list whole, and
// the staged one goes. The writes fail at a file size limit, set once the
// old file has room for the new list.
TEST_F(files_test, a_copy_that_breaks_the_old_list_keeps_the_staged_one)
{
    const std::string twin = dir.file("twin.txt");
    fs::create_hard_link(in, twin);
    const std::string new_bytes = "a longer new list\r\n";
    struct row {
        const char* what;
        long limit;  // the size past which no file grows, none where negative
        bool closes;
        std::string left;  // at the list's place after the close
        bool kept;         // the staged list beside it
    };
    const row rows[] = {
        {"no byte copied", 0, false, old_bytes, false},
        {"four bytes copied", 4, false, new_bytes.substr(0, 4) + old_bytes.substr(4), true},
        {"all of it copied", -1, true, new_bytes, false},
    };
    static long limit;
    static struct rlimit saved {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past the limit a write fails, with a signal that would end the process.
    struct restore {
        void (*signal_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ~restore()
        {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, signal_handler);
            platform::replace_step_hook = nullptr;
        }
    } restore_after;
    platform::replace_step_hook = [](platform::replace_step step) {
        if (step != platform::replace_step::room_taken || limit < 0)
            return;
        struct rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    };
    for (const auto& r : rows) {
        write_bytes(in, old_bytes);
        limit = r.limit;
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(in.c_str(), read_input(in), out)) << r.what;
        const std::string hidden = out.replacing->hidden;
        ASSERT_NE(hidden, "") << r.what;
        EXPECT_TRUE(platform::write_all(out.file, new_bytes.data(), new_bytes.size()));
        bool closed = platform::close_output(out, platform::close_action::commit);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(closed, r.closes) << r.what;
        EXPECT_EQ(read_bytes(in), r.left) << r.what;
        EXPECT_TRUE(fs::equivalent(in, twin)) << r.what;
        if (r.kept) {
            EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", "twin.txt", hidden})) << r.what;
            EXPECT_EQ(read_bytes(dir.file(hidden)), new_bytes) << r.what;
            fs::remove(dir.file(hidden));
        } else {
            EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", "twin.txt"})) << r.what;
        }
        held.reset();
    }
}
#endif

}  // namespace
