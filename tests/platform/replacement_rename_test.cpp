// The replacement by rename: the new list under a fresh hidden name beside the
// old one, which stays whole until the rename, and takes what the old one had.
#include "platform/files.hpp"
#include "platform/files_fixture.hpp"
#include "platform/test_seams.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "platform/platform.hpp"

#include <linux/fs.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ios>
#include <tuple>
#endif

namespace fs = std::filesystem;

namespace {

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
    bool closed = write_output(in, read_input(in), new_bytes);
    platform::replace_step_hook = nullptr;
    EXPECT_TRUE(closed);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].first.rfind(".list.txt.mapshuffle-", 0), 0U) << seen[0].first;
    EXPECT_EQ(seen[0].second, std::to_string(new_bytes.size()));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"list.txt", old_bytes}));
    EXPECT_EQ(read_bytes(in), new_bytes);
    EXPECT_EQ(entries(), (std::set<std::string>{"list.txt"}));
}

#ifndef _WIN32
// Just before the rename, the list's name must hold the old file, or a
// whole list that another run put there, with the new list's owner, group
// and mode. Anything else found there then (another mode, owner or group,
// a link, nothing at all) is left as it is, and the run fails.
TEST_F(files_test, at_the_rename_the_name_holds_only_what_a_run_may_take_the_place_of)
{
    struct row {
        const char* what;
        const char* put;  // a shell command in the test's folder, with the list's name free
        bool replaced;
        bool needs_root;
    };
    const row rows[] = {
        {"another run's list", "cp -p list.aside list.txt", true, false},
        {"a file of another mode", "cp -p list.aside list.txt && chmod 0600 list.txt", false, false},
        {"a file of another owner", "cp -p list.aside list.txt && chown 61001 list.txt", false, true},
        {"a file of another group", "cp -p list.aside list.txt && chgrp 61001 list.txt", false, true},
        {"a link", "ln -s list.aside list.txt", false, false},
        {"nothing", "true", false, false},
    };
    static std::string folder;
    static const char* put;
    folder = dir.path().string();
    std::string skipped;
    for (const auto& r : rows) {
        if (r.needs_root && ::geteuid() != 0) {
            skipped += std::string(r.what) + ": needs root; ";
            continue;
        }
        write_bytes(in, old_bytes);
        ASSERT_EQ(::chmod(in.c_str(), 0644), 0);
        put = r.put;
        platform::replace_step_hook = [](platform::replace_step step) {
            if (step != platform::replace_step::named)
                return;
            fs::rename(folder + "/list.txt", folder + "/list.aside");
            EXPECT_EQ(std::system(("cd '" + folder + "' && " + put).c_str()), 0);
        };
        bool closed = write_output(in, read_input(in), "new list\r\n");
        platform::replace_step_hook = nullptr;
        EXPECT_EQ(closed, r.replaced) << r.what;
        if (r.replaced) {
            EXPECT_EQ(read_bytes(in), "new list\r\n") << r.what;
        } else if (fs::is_symlink(in)) {
            EXPECT_EQ(fs::read_symlink(in), "list.aside") << r.what;
        } else if (fs::exists(in)) {
            EXPECT_EQ(read_bytes(in), old_bytes) << r.what;
        }
        EXPECT_EQ(read_bytes(dir.file("list.aside")), old_bytes) << r.what;
        auto left = entries();
        EXPECT_EQ(left.count("list.aside"), 1u) << r.what;
        EXPECT_EQ(left.size(), std::string(r.put) == "true" ? 1u : 2u) << r.what << ": a file left beside them";
        fs::remove(in);
        fs::rename(dir.file("list.aside"), in);
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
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
        ASSERT_TRUE(write_output(in, read_input(in), "new\r\n")) << name.size();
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
    ASSERT_TRUE(write_output(in, read_input(in), "new\r\n"));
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
    ASSERT_TRUE(write_output(in, read_input(in), "new\r\n"));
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
    ASSERT_TRUE(write_output(in, read_input(in), "new\r\n"));
    EXPECT_NE(inode_of(in), before) << "written in place, not replaced";
    EXPECT_EQ(attribute(in, "system.posix_acl_access"), acl);
}

// The mode is the old file's to the bit, whatever the umask, and the new
// file is its owner's alone until it is complete.
TEST_F(files_test, the_replacement_takes_the_old_files_mode)
{
    mode_t saved = ::umask(077);
    for (mode_t mode : {0600, 0644, 0640, 0754, 04644}) {
        ASSERT_EQ(::chmod(in.c_str(), mode), 0);
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(in.c_str(), read_input(in), out));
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

// A list that is a file mounted on its own, as a container's volume, takes
// no rename: the complete new file is copied over it instead, but only while
// it is the file the run wrote. One put under its hidden name once the list
// was complete is not copied, and the list stays as it was.
TEST_F(files_test, a_list_mounted_on_its_own_gets_the_new_file_copied_over_it_and_no_other)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a bind mount needs root";
    static std::string folder;
    static bool swap;
    folder = dir.path().string();
    const std::string volume = dir.file("volume.txt");
    const std::string new_bytes = "the new list\r\n";
    for (bool swapped : {false, true}) {
        swap = swapped;
        write_bytes(volume, old_bytes);
        std::string said = in_child([&] {
            platform::forget_root();
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(volume.c_str(), in.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("no mount namespace: ") + std::strerror(errno);
            platform::replace_step_hook = [](platform::replace_step step) {
                if (step != platform::replace_step::named || !swap)
                    return;
                for (const auto& entry : fs::directory_iterator(folder)) {
                    if (entry.path().filename().string().rfind(".list.txt.mapshuffle-", 0) != 0)
                        continue;
                    write_bytes(folder + "/decoy", "not the run's list\r\n");
                    fs::rename(folder + "/decoy", entry.path());
                }
            };
            bool closed = write_output(in, read_input(in), new_bytes);
            platform::replace_step_hook = nullptr;
            held.reset();
            std::string names;
            for (const auto& name : entries())
                names += name + " ";
            return std::string(closed ? "closed" : "failed") + ": " + read_bytes(in) + names;
        });
        if (said.rfind("no mount namespace", 0) == 0)
            GTEST_SKIP() << said;
        EXPECT_EQ(said, (swapped ? "failed: " + old_bytes : "closed: " + new_bytes) + "list.txt volume.txt ")
            << (swapped ? "swapped" : "as written");
        EXPECT_EQ(read_bytes(volume), swapped ? old_bytes : new_bytes);
    }
}

#endif

}  // namespace
