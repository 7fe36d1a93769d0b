// An output that names the input replaces it whole: until the new file is
// complete and closed the old one keeps every byte, and afterwards the path
// holds the new bytes and nothing else is left in the directory.
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include "platform/descriptor_posix.hpp"
#include "platform/old_file_posix.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#endif

namespace fs = std::filesystem;

namespace {

class files_test : public ::testing::Test {
protected:
    temp_dir dir;
    std::string in = dir.file("list.txt");
    const std::string old_bytes = "old list\r\n";
    platform::open_input held;

    void SetUp() override { write_bytes(in, old_bytes); }
    void TearDown() override { release(); }

    void release()
    {
        if (held.file != platform::no_handle)
            platform::close(held.file);
        held = {};
    }

    // The input as the reader leaves it: open, read from `path`.
    platform::open_input& open_input(const std::string& path)
    {
        release();
        path_ = path;
        EXPECT_TRUE(platform::open_input_file(path_.c_str(), held));
        return held;
    }
    std::string path_;

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Writes `bytes` through an output opened at `path`; the old bytes stay
    // at `in` until the close, and on Linux the new file has no name until
    // then, so that a kill leaves nothing behind; a list staged to be copied
    // over the old file waits under its hidden name.
    bool write_output(const std::string& path, platform::open_input& input, const std::string& bytes,
                      platform::close_action action = platform::close_action::commit)
    {
        auto before = entries();
        platform::output_file out;
        if (!platform::open_output(path.c_str(), input, out))
            return false;
        EXPECT_TRUE(platform::write_all(out.file, bytes.data(), bytes.size()));
        EXPECT_EQ(read_bytes(in), old_bytes) << "the old file changed before the close";
#ifdef __linux__
        if (out.kind == platform::output_kind::copy_over && !out.old->hidden.empty())
            before.insert(out.old->hidden);
        EXPECT_EQ(entries(), before) << "the new file has a name before the close";
#endif
        return platform::close_output(out, action);
    }
};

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

// Cut short once the new list is complete under its hidden name, and before
// it takes the old one's place, a run leaves the old list whole beside it.
TEST_F(files_test, a_replacement_cut_short_before_it_takes_the_lists_place_leaves_both_whole)
{
    // Its size, not its bytes: on Windows the run holds the new file open
    // without sharing its deletion, which a reader here would have to share.
    static std::string folder;
    static std::string list;
    static std::vector<std::pair<std::string, std::string>> seen;
    folder = dir.path().string();
    list = in;
    seen.clear();
    platform::replace_step_hook = [](platform::replace_step step) {
        if (step != platform::replace_step::named)
            return;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "list.txt")
                seen.emplace_back(entry.path().filename().string(), std::to_string(fs::file_size(entry.path())));
        seen.emplace_back("list.txt", read_bytes(list));
    };
    const std::string new_bytes = "the new list\r\n";
    bool closed = write_output(in, open_input(in), new_bytes);
    platform::replace_step_hook = nullptr;
    EXPECT_TRUE(closed);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].first.rfind(".list.txt.mapshuffle-", 0), 0U) << seen[0].first;
    EXPECT_EQ(seen[0].second, std::to_string(new_bytes.size()));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"list.txt", old_bytes}));
    EXPECT_EQ(read_bytes(in), new_bytes);
    EXPECT_EQ(entries(), (std::set<std::string>{"list.txt"}));
}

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
        ASSERT_TRUE(platform::open_output(in.c_str(), open_input(twin), out));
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
    bool closed = write_output(in, open_input(in), new_bytes);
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

ino_t inode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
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

// The list's path taken over by another file as the input is opened, once
// its path is followed or once it is open: the input is opened again, so
// that what is read and the place that an in-place output replaces are the
// same file's.
TEST_F(files_test, an_input_taken_over_as_it_is_opened_is_opened_again)
{
    static std::string path;
    static std::string other;
    static platform::replace_step when;
    static int steps;
    path = in;
    other = dir.file("other.txt");
    static bool by_link;  // the list swapped for the runner's link to the other file
    for (auto [step, link] : {std::pair{platform::replace_step::walked, false},
                              {platform::replace_step::walked, true},
                              {platform::replace_step::input_opened, false}}) {
        when = step;
        by_link = link;
        steps = 0;
        write_bytes(in, old_bytes);
        write_bytes(other, "other\r\n");
        platform::replace_step_hook = [](platform::replace_step at) {
            if (at != when || ++steps != 1)
                return;
            if (!by_link) {
                fs::rename(other, path);
            } else {
                fs::remove(path);
                fs::create_symlink(fs::path(other).filename(), path);
            }
        };
        platform::open_input& input = open_input(in);
        platform::replace_step_hook = nullptr;
        EXPECT_EQ(steps, 2) << static_cast<int>(step) << link;  // a first try, and one more
        char bytes[64];
        std::ptrdiff_t got = platform::read(input.file, bytes, sizeof bytes);
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), "other\r\n") << static_cast<int>(step) << link;
        release();
        fs::remove(in);
    }
}

// An output's name that changes between the walk to it and its open or
// creation: the name is looked at anew. A file that appears there is
// written as any output, and so is the new file made where one vanished;
// another user's link there leads to none of that user's files, and the run
// fails with the file it leads to as it was.
TEST_F(files_test, a_name_that_changes_as_the_output_is_opened_is_looked_at_anew)
{
    enum class change { appears, vanishes, foreign_link };
    static std::string name;
    static change current;
    static int steps;
    name = dir.file("new.txt");
    std::string victim = dir.file("victim.txt");
    write_bytes(victim, "victim\r\n");
    for (change c : {change::appears, change::vanishes, change::foreign_link}) {
        if (c == change::foreign_link && ::geteuid() != 0)
            continue;  // no other user's link to make
        current = c;
        steps = 0;
        if (c == change::vanishes)
            write_bytes(name, "there\r\n");
        platform::replace_step_hook = [](platform::replace_step at) {
            if (at != platform::replace_step::walked || ++steps != 1)
                return;
            if (current == change::appears) {
                write_bytes(name, "appeared\r\n");
            } else if (current == change::vanishes) {
                fs::remove(name);
            } else {
                fs::create_symlink("victim.txt", name);
                EXPECT_EQ(::lchown(name.c_str(), 65534, 65534), 0);
            }
        };
        platform::output_file out;
        platform::open_input none;
        bool opened = platform::open_output(name.c_str(), none, out);
        platform::replace_step_hook = nullptr;
        EXPECT_EQ(opened, c != change::foreign_link) << static_cast<int>(c);
        if (opened) {
            EXPECT_TRUE(platform::write_all(out.file, "abc", 3));
            EXPECT_TRUE(platform::close_output(out, platform::close_action::commit));
            EXPECT_EQ(read_bytes(name), "abc") << static_cast<int>(c);
        }
        EXPECT_EQ(read_bytes(victim), "victim\r\n");
        fs::remove(name);
    }
}

// The hidden name is fresh and unpredictable on every run, and fits a
// file name however long the list's name is.
TEST_F(files_test, the_hidden_name_is_random_and_fits)
{
    static std::vector<std::string>* seen;
    static const temp_dir* folder;
    std::vector<std::string> names;
    seen = &names;
    folder = &dir;
    platform::replace_step_hook = [](platform::replace_step step) {
        if (step != platform::replace_step::named)
            return;
        for (const auto& entry : fs::directory_iterator(folder->path()))
            if (entry.path().filename().string().find(".mapshuffle-") != std::string::npos)
                seen->push_back(entry.path().filename().string());
    };
    const std::string long_name(255, 'n');
    for (const std::string& name : {std::string("list.txt"), std::string("list.txt"), long_name}) {
        in = dir.file(name);
        write_bytes(in, old_bytes);
        ASSERT_TRUE(write_output(in, open_input(in), "new\r\n")) << name.size();
        EXPECT_EQ(read_bytes(in), "new\r\n");
    }
    platform::replace_step_hook = nullptr;
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        EXPECT_LE(name.size(), 255u);
        std::string digits = name.substr(name.size() - 16);
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    }
    EXPECT_EQ(names[0].substr(0, names[0].size() - 16), ".list.txt.mapshuffle-");
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names[2].substr(0, 227), "." + long_name.substr(0, 226));
    EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", long_name}));
}

// Another user who owns the folder changes it between two steps of a run:
// the run never writes or truncates anything but the list, and a change it
// cannot follow makes it fail with the list and the other file as they were.
TEST_F(files_test, a_change_between_two_steps_never_steers_the_run)
{
    struct row {
        const char* what;
        platform::replace_step step;
        bool every_time;  // the change made and undone at each step, or made once
        bool opens, closes;
        bool victim_in_folder;  // the other file lies beside the list, or in another folder
        bool foreign;           // the link is another user's, who owns neither file (needs root)
    };
    using step = platform::replace_step;
    const row rows[] = {
        {"the list swapped for a link once its path is followed", step::walked, false, false, false, true, false},
        {"the list swapped for a link once it is open", step::opened, false, false, false, true, false},
        {"the list swapped and back at every look", step::opened, true, false, false, true, false},
        {"the folder swapped for another user's link once the list is open", step::opened, false, false, false, false,
         true},
        {"the folder swapped for a link to another", step::created, false, true, true, false, false},
        {"the list swapped for a link before the rename", step::named, false, true, false, true, false},
    };
    static const row* current;
    static const temp_dir* folder;
    static bool changed;
    folder = &dir;
    fs::path inner = dir.path() / "inner", moved = dir.path() / "moved", other = dir.path() / "other";
    for (const auto& r : rows) {
        if (r.foreign && ::geteuid() != 0)
            continue;  // no other user's link to make
        current = &r;
        fs::create_directories(inner);
        fs::create_directories(other);
        std::string list = (inner / "list.txt").string();
        // Another file of the same name elsewhere, or beside the list.
        std::string victim =
            ((r.victim_in_folder ? inner : other) / (r.victim_in_folder ? "victim" : "list.txt")).string();
        write_bytes(list, old_bytes);
        write_bytes(victim, "victim\r\n");
        changed = false;
        platform::open_input& input = open_input(list);
        platform::replace_step_hook = [](platform::replace_step at) {
            if (at != current->step || (changed && !current->every_time))
                return;
            fs::path inner = folder->path() / "inner", moved = folder->path() / "moved";
            if (current->victim_in_folder && !changed) {
                fs::rename(inner / "list.txt", inner / "list.old");
                fs::create_symlink("victim", inner / "list.txt");
            } else if (current->victim_in_folder) {
                fs::rename(inner / "list.old", inner / "list.txt");
            } else {
                fs::rename(inner, moved);
                fs::create_directory_symlink("other", inner);
                if (current->foreign) {
                    EXPECT_EQ(::lchown(inner.c_str(), 65534, 65534), 0);
                }
            }
            changed = !changed;
        };
        platform::output_file out;
        bool opened = platform::open_output(list.c_str(), input, out);
        EXPECT_EQ(opened, r.opens) << r.what;
        bool closed = false;
        if (opened) {
            EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
            closed = platform::close_output(out, platform::close_action::commit);
        }
        platform::replace_step_hook = nullptr;
        EXPECT_EQ(closed, r.closes) << r.what;
        EXPECT_EQ(read_bytes(victim), "victim\r\n") << r.what;
        // The list's own file, wherever the change left it.
        fs::path kept = r.victim_in_folder ? (fs::exists(inner / "list.old") ? inner / "list.old" : inner / "list.txt")
                                           : moved / "list.txt";
        EXPECT_EQ(read_bytes(kept.string()), r.closes ? "new\r\n" : old_bytes) << r.what;
        for (const auto& path : {inner, moved, other}) {
            if (fs::is_symlink(path) || !fs::exists(path))
                continue;
            for (const auto& name : entries_of(path)) {
                EXPECT_EQ(name.find(".mapshuffle-"), std::string::npos) << r.what << ": " << name << " left";
            }
        }
        for (const auto& path : {inner, moved, other})
            fs::remove_all(path);
    }
}

// An ACL as the kernel keeps it in its extended attribute: a version, then
// (tag, permissions, id) entries in the order of their tags.
std::string acl_bytes(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries)
{
    std::string bytes;
    auto put = [&](auto value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(std::uint32_t{2});
    for (auto [tag, permissions, id] : entries) {
        put(tag);
        put(permissions);
        put(id);
    }
    return bytes;
}
constexpr std::uint16_t user_obj = 1, named_user = 2, group_obj = 4, mask = 0x10, other = 0x20;
constexpr std::uint32_t no_id = 0xffffffff, nobody = 65534;

std::string attribute(const std::string& path, const char* name)
{
    std::string value(256, '\0');
    ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return size < 0 ? "(none)" : value;
}

int flags_of(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    ::close(fd);
    return flags;
}

bool set_flags(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}

// The new file carries what the old one carried: its ACL to the entry, its
// extended attributes and its file flags; and none of the folder's default
// ACL, which the old file did not have.
TEST_F(files_test, the_replacement_keeps_the_acl_attributes_and_flags)
{
    const std::string acl = acl_bytes(
        {{user_obj, 6, no_id}, {named_user, 6, nobody}, {group_obj, 4, no_id}, {mask, 6, no_id}, {other, 0, no_id}});
    if (::setxattr(in.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);
    ASSERT_EQ(::setxattr(in.c_str(), "user.note", "kept", 4, 0), 0);
    ASSERT_EQ(::setxattr(in.c_str(), "user.empty", "", 0, 0), 0);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::setxattr(in.c_str(), "trusted.note", "also", 4, 0), 0);
    }
    int flags = flags_of(in);
    bool has_flags = flags >= 0 && set_flags(in, flags | FS_NODUMP_FL | FS_NOATIME_FL);
    ino_t before = inode_of(in);
    ASSERT_TRUE(write_output(in, open_input(in), "new\r\n"));
    EXPECT_EQ(read_bytes(in), "new\r\n");
    EXPECT_NE(inode_of(in), before) << "written in place, not replaced";
    EXPECT_EQ(attribute(in, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(in, "user.note"), "kept");
    EXPECT_EQ(attribute(in, "user.empty"), "");
    if (root) {
        EXPECT_EQ(attribute(in, "trusted.note"), "also");
    }
    struct stat now {};
    ASSERT_EQ(::stat(in.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0660u);
    if (has_flags) {
        EXPECT_EQ(flags_of(in) & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
    }

    // A default ACL on the folder gives a new file an ACL of its own, which
    // would let the named user read a list that the old file kept from them.
    const std::string inherited = acl_bytes(
        {{user_obj, 7, no_id}, {named_user, 7, nobody}, {group_obj, 5, no_id}, {mask, 7, no_id}, {other, 0, no_id}});
    in = dir.file("plain.txt");
    write_bytes(in, old_bytes);
    ASSERT_EQ(::chmod(in.c_str(), 0640), 0);
    ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    before = inode_of(in);
    ASSERT_TRUE(write_output(in, open_input(in), "new\r\n"));
    EXPECT_NE(inode_of(in), before) << "written in place, not replaced";
    EXPECT_EQ(attribute(in, "system.posix_acl_access"), "(none)");
    ASSERT_EQ(::stat(in.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);

    // The ACL that a new file takes there is not the old file's own: it
    // gives way to the old one.
    in = dir.file("own_acl.txt");
    write_bytes(in, old_bytes);
    ASSERT_EQ(::setxattr(in.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    before = inode_of(in);
    ASSERT_TRUE(write_output(in, open_input(in), "new\r\n"));
    EXPECT_NE(inode_of(in), before) << "written in place, not replaced";
    EXPECT_EQ(attribute(in, "system.posix_acl_access"), acl);
}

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
    bool opened = platform::open_output(in.c_str(), open_input(in), out);
    EXPECT_EQ(out.kind, platform::output_kind::copy_over);
    bool closed = opened && platform::write_all(out.file, "new\r\n", 5) &&
                  platform::close_output(out, platform::close_action::commit);
    EXPECT_TRUE(set_flags(dir.path().string(), flags));
    EXPECT_TRUE(closed);
    EXPECT_EQ(read_bytes(in), "new\r\n");
    EXPECT_EQ(inode_of(in), before);
    EXPECT_EQ(entries(), std::set<std::string>{"list.txt"});
}

// The mode is the old file's to the bit, whatever the umask, and the new
// file is its owner's alone until it is complete.
TEST_F(files_test, the_replacement_takes_the_old_files_mode)
{
    mode_t saved = ::umask(077);
    for (mode_t mode : {0600, 0644, 0640, 0754, 04644}) {
        ASSERT_EQ(::chmod(in.c_str(), mode), 0);
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(in.c_str(), open_input(in), out));
        struct stat made {};
        ASSERT_EQ(::fstat(static_cast<int>(out.file), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0600u) << std::oct << mode;
        EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
        EXPECT_TRUE(platform::close_output(out, platform::close_action::commit));
        struct stat now {};
        ASSERT_EQ(::stat(in.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(read_bytes(in), "new\r\n");
    }
    ::umask(saved);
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

// The descriptors open in this process, counted without /proc.
int open_descriptors()
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return count;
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
        ASSERT_TRUE(platform::open_output(in.c_str(), open_input(in), out));
        EXPECT_EQ(out.kind, platform::output_kind::copy_over);
        const std::string hidden = out.old->hidden;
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
            opened = platform::open_input_file(list.c_str(), held) && platform::open_output(list.c_str(), held, out);
        }
        EXPECT_TRUE(opened) << r.what;
        if (!root && !flagged)
            ::chmod(folder.c_str(), 0755);  // to be listed
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{"list.txt"}) << r.what << ": staged beside the list";
        if (!root && !flagged)
            ::chmod(folder.c_str(), r.mode);
        EXPECT_EQ(out.kind, platform::output_kind::copy_over) << r.what;
        EXPECT_EQ(out.old->hidden, "") << r.what;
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
        release();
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
        ASSERT_TRUE(platform::open_output(in.c_str(), open_input(in), out)) << r.what;
        const std::string hidden = out.old->hidden;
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
        release();
    }
}

// Runs `body` in a child process and gives what it said, or how it ended:
// a child may hide /proc from itself alone, and one that would wait for
// ever ends at an alarm.
std::string in_child(const std::function<std::string()>& body)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return "no pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        ::alarm(30);
        std::string said;
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("threw ") + e.what();
        }
        for (std::size_t done = 0; done < said.size();) {
            ssize_t put = ::write(ends[1], said.data() + done, said.size() - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; child > 0 && (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    if (child < 0)
        return "no child";
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return said;
}

// Hides /proc from this process alone, under an empty file system in a
// mount namespace of its own.
bool hide_proc()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && ::access("/proc/self/fd", F_OK) != 0;
}

// The list's name given to another file at every look, between the walk
// and the open: what is read is a file that the walk looked at, the last
// one, and never the one swapped in after it. Without /proc the name is
// opened again, and a file there that is not the one the walk found is
// closed unread: the run fails. A swap to what the walk refuses (root's file
// linked into the user's folder, the user's link to root's file, the user's
// pipe that no one writes), undone once the input is open, leaves the list
// read, or the run failed, and it never waits.
TEST_F(files_test, an_input_swapped_at_every_look_is_only_ever_a_file_that_the_walk_looked_at)
{
    enum class swap { renamed_over, runners_link, linked_secret, users_link, users_pipe };
    struct row {
        const char* what;
        swap how;
        bool hides_proc;
        bool reads;
    };
    const row rows[] = {
        {"another file renamed over it", swap::renamed_over, false, true},
        {"another file renamed over it, without /proc", swap::renamed_over, true, false},
        {"the runner's link to another file", swap::runners_link, false, true},
        {"the runner's link to another file, without /proc", swap::runners_link, true, true},
        {"root's file linked into the user's folder", swap::linked_secret, false, true},
        {"root's file linked into the user's folder, without /proc", swap::linked_secret, true, false},
        {"the user's link to root's file", swap::users_link, false, true},
        {"the user's link to root's file, without /proc", swap::users_link, true, false},
        {"the user's pipe", swap::users_pipe, false, true},
        {"the user's pipe, without /proc", swap::users_pipe, true, false},
    };
    const bool root = ::geteuid() == 0;
    static fs::path folder;
    static std::string list, secret;
    static swap how;
    static int looks;
    folder = dir.path() / "game";
    list = (folder / "list.txt").string();
    secret = dir.file("secret.txt");
    write_bytes(secret, "root's own\r\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    std::string skipped;
    for (const auto& r : rows) {
        const bool every_look = r.how == swap::renamed_over || r.how == swap::runners_link;
        if (!root && (r.hides_proc || !every_look)) {
            skipped += std::string(r.what) + ": needs root; ";
            continue;
        }
        fs::create_directory(folder);
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        write_bytes(list, "v0");
        how = r.how;
        looks = 0;
        std::string said = in_child([&] {
            if (r.hides_proc && !hide_proc())
                return std::string("no mount namespace");
            platform::replace_step_hook = [](platform::replace_step step) {
                const fs::path aside = folder / "list.aside";
                if (step == platform::replace_step::walked) {
                    std::string next = "v" + std::to_string(++looks);
                    if (how == swap::renamed_over || how == swap::runners_link)
                        write_bytes((folder / next).string(), next);
                    if (how == swap::renamed_over) {
                        fs::rename(folder / next, list);
                        return;
                    }
                    if (how == swap::runners_link) {
                        fs::remove(list);
                        fs::create_symlink(next, list);
                        return;
                    }
                    fs::rename(list, aside);
                    if (how == swap::linked_secret) {
                        fs::create_hard_link(secret, list);
                    } else if (how == swap::users_link) {
                        fs::create_symlink(secret, list);
                        EXPECT_EQ(::lchown(list.c_str(), 65534, 65534), 0);
                    } else {
                        EXPECT_EQ(::mkfifo(list.c_str(), 0666), 0);
                        EXPECT_EQ(::chown(list.c_str(), 65534, 65534), 0);
                    }
                } else if (step == platform::replace_step::input_opened && fs::exists(aside)) {
                    fs::remove(list);
                    fs::rename(aside, list);
                }
            };
            int descriptors = open_descriptors();
            platform::open_input input;
            bool opened = platform::open_input_file(list.c_str(), input);
            platform::replace_step_hook = nullptr;
            std::string outcome = "refused";
            if (opened) {
                char bytes[64];
                std::ptrdiff_t got = platform::read(input.file, bytes, sizeof bytes);
                outcome = "read " + std::string(bytes, static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
                platform::close(input.file);
            }
            if (open_descriptors() != descriptors)
                outcome += ", a descriptor left open";
            return outcome + "\n" + std::to_string(looks);
        });
        fs::remove_all(folder);
        if (said == "no mount namespace") {
            skipped += std::string(r.what) + ": no mount namespace to hide /proc in; ";
            continue;
        }
        std::size_t cut = said.rfind('\n');
        ASSERT_NE(cut, std::string::npos) << r.what << ": " << said;
        int taken = std::stoi(said.substr(cut + 1));
        // The file at the name when the last walk looked was the one made at
        // the look before, or the list itself.
        EXPECT_EQ(said.substr(0, cut), r.reads ? "read v" + std::to_string(taken - 1) : "refused") << r.what;
        if (every_look) {
            EXPECT_GT(taken, 1) << r.what << ": the swap was made once";
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
#endif

}  // namespace
