// Sticky folders open to others: another user's link there is not followed,
// and only the runner's or the folder owner's file there may be written.
#include "platform/path_walk_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using platform::walk_end;

// A relative path from a working folder that is sticky and open to all: the
// folder the walk starts from is judged as any other, and another user's
// link there is not followed, even to a file of that user's.
TEST_F(path_walk_test, a_relative_path_from_a_sticky_working_folder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make another user's link";
    fs::create_directory(top / "sticky");
    ASSERT_EQ(::chmod(path("sticky").c_str(), 01777), 0);
    write_bytes(path("theirs.txt"), "theirs\r\n");
    ASSERT_EQ(::chown(path("theirs.txt").c_str(), 65534, 65534), 0);
    link("../theirs.txt", "sticky/by_other", 65534);  // to a file of its own
    EXPECT_EQ(walk_from("sticky", "by_other"), walk_end::refused);
}

// Whether a file may be written, from what the walk found: in a sticky
// folder that others may write, not a file or a pipe that is neither the
// runner's nor the folder owner's; anything else, and anywhere else, may.
TEST(may_write, only_the_runners_or_the_folder_owners_file_in_a_shared_sticky_folder)
{
    const uid_t runner = ::geteuid();
    std::vector<uid_t> others;
    for (uid_t user : {65534u, 65533u, 65532u})
        if (user != runner)
            others.push_back(user);
    const uid_t keeper = others[0], stranger = others[1];
    struct row {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        mode_t type;
        uid_t owner;
        bool may;
    };
    const row rows[] = {
        {"another's file, sticky and open to all", 01777, 0, S_IFREG, stranger, false},
        {"the runner's file there", 01777, 0, S_IFREG, runner, true},
        {"the folder owner's file there", 01777, keeper, S_IFREG, keeper, true},
        {"another's file in a sticky folder of another's", 01777, keeper, S_IFREG, stranger, false},
        {"the runner's file in a sticky folder of another's", 01777, keeper, S_IFREG, runner, true},
        {"another's file in the runner's own sticky folder", 01777, runner, S_IFREG, stranger, false},
        {"another's file, sticky and open to its group", 01770, 0, S_IFREG, stranger, false},
        {"another's file, sticky and open to others but not its group", 01757, 0, S_IFREG, stranger, false},
        {"another's file, sticky but only its owner writes", 01755, 0, S_IFREG, stranger, true},
        {"another's file, open to all but not sticky", 0777, 0, S_IFREG, stranger, true},
        {"another's pipe, sticky and open to all", 01777, 0, S_IFIFO, stranger, false},
        {"the folder owner's pipe there", 01777, keeper, S_IFIFO, keeper, true},
        {"another's folder there", 01777, 0, S_IFDIR, stranger, true},
        {"another's socket there", 01777, 0, S_IFSOCK, stranger, true},
        {"another's device there", 01777, 0, S_IFCHR, stranger, true},
    };
    for (const auto& r : rows) {
        platform::walked at;
        at.folder_info.st_mode = S_IFDIR | r.folder_mode;
        at.folder_info.st_uid = r.folder_owner;
        at.info.st_mode = r.type | 0666;
        at.info.st_uid = r.owner;
        EXPECT_EQ(platform::may_write(at), r.may) << r.what;
    }
}

// The folder that counts is the one that holds the file, wherever the path
// went on the way to it.
TEST_F(path_walk_test, may_write_judges_the_folder_that_holds_the_file)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make another user's file";
    fs::create_directory(top / "sticky");
    ASSERT_EQ(::chmod(path("sticky").c_str(), 01777), 0);
    for (const char* name : {"sticky/theirs.txt", "sub/theirs.txt"}) {
        write_bytes(path(name), "theirs\r\n");
        ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
    }
    link("sticky/theirs.txt", "to_sticky");
    link("../sub/theirs.txt", "sticky/to_sub");
    struct row {
        const char* what;
        std::string name, folder;
        bool may;
    };
    const row rows[] = {
        {"in the sticky folder", "sticky/theirs.txt", "sticky", false},
        {"in the sticky folder, through a link from another", "to_sticky", "sticky", false},
        {"in a plain folder, through a link in the sticky one", "sticky/to_sub", "sub", true},
    };
    for (const auto& r : rows) {
        platform::walked at = platform::walk(path(r.name).c_str());
        ASSERT_EQ(at.end, walk_end::found) << r.what;
        EXPECT_TRUE(platform::same_file(at.folder_info, status(r.folder))) << r.what;
        EXPECT_EQ(platform::may_write(at), r.may) << r.what;
    }
}

}  // namespace
