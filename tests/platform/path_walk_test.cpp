// Where a path leads, one part at a time, as the kernel would follow it: the
// places it passes on the way, and the file it found is the one opened.
#include "platform/path_walk_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using platform::walk_end;

TEST_F(path_walk_test, spellings_of_one_place_lead_to_one_file)
{
    expect_walks({
        {"the plain path", "list.txt", walk_end::found, "list.txt"},
        {"with ./ and //", ".//./list.txt", walk_end::found, "list.txt"},
        {"through ..", "sub/../sub/inner.txt", walk_end::found, "sub/inner.txt"},
        {"through a symlinked folder", "sublink/inner.txt", walk_end::found, "sub/inner.txt"},
        {"out of a symlinked folder", "sublink/../list.txt", walk_end::found, "list.txt"},
        {"a file not there yet", "sub/new.txt", walk_end::missing, "sub/new.txt"},
        {"a file not there yet, through a symlinked folder", "sublink/new.txt", walk_end::missing, "sub/new.txt"},
        {"a folder that is not there", "nowhere/new.txt", walk_end::refused, ""},
        {"a file taken for a folder", "list.txt/inner.txt", walk_end::refused, ""},
        {"a path that ends in a slash", "sub/", walk_end::refused, ""},
        {"a link that leads to itself", "loop", walk_end::refused, ""},
    });
    platform::walked at = platform::walk("");
    EXPECT_EQ(at.end, walk_end::refused);
}

// Every place that the path names as its last part, its links followed,
// the first the path's own, the last where the file lies; a link's target
// longer than a first guess at it is read whole.
TEST_F(path_walk_test, the_route_holds_each_place_the_path_names_on_the_way)
{
    fs::create_directory(top / "links");
    std::string detour;
    for (int i = 0; i < 150; ++i)
        detour += "./";
    link(detour + "../list.txt", "links/relay");
    link("relay", "links/list.txt");
    platform::walked at = platform::walk(path("links/list.txt").c_str());
    ASSERT_EQ(at.end, walk_end::found);
    struct stat links = status("links");
    struct stat folder = status(".");
    std::vector<platform::file_place> route = {
        {links.st_dev, links.st_ino, "list.txt"},
        {links.st_dev, links.st_ino, "relay"},
        {folder.st_dev, folder.st_ino, "list.txt"},
    };
    EXPECT_EQ(at.route, route);
    EXPECT_TRUE(platform::same_file(at.info, status("list.txt")));
    EXPECT_EQ(at.name, "list.txt");
    EXPECT_FALSE(at.kernel_link);
}

// The walk holds the file it found, and opens that file again, whatever its
// name holds by then: another file renamed over it, nothing, or a link to
// another file. What is read and written is the file the walk looked at.
TEST_F(path_walk_test, the_file_that_the_walk_found_is_the_one_opened)
{
    if (!fs::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc here: the file is opened by its name again";
    enum class change { renamed_over, removed, made_a_link };
    for (change c : {change::renamed_over, change::removed, change::made_a_link}) {
        write_bytes(path("list.txt"), "list\r\n");
        write_bytes(path("other.txt"), "other\r\n");
        platform::walked at = platform::walk(path("list.txt").c_str());
        ASSERT_EQ(at.end, walk_end::found);
        struct stat held {};
        ASSERT_EQ(::fstat(at.file.get(), &held), 0);
        EXPECT_TRUE(platform::same_file(held, at.info));
        std::string other = path("other.txt");
        if (c == change::renamed_over) {
            fs::rename(top / "other.txt", top / "list.txt");
            other = path("list.txt");
        } else {
            fs::remove(top / "list.txt");
            if (c == change::made_a_link)
                fs::create_symlink("other.txt", top / "list.txt");
        }
        platform::descriptor file;
        ASSERT_EQ(platform::open_walked(at, O_RDWR, file), platform::attempt::done) << static_cast<int>(c);
        struct stat opened {};
        ASSERT_EQ(::fstat(file.get(), &opened), 0);
        EXPECT_TRUE(platform::same_file(opened, at.info)) << static_cast<int>(c);
        char bytes[16];
        ssize_t got = ::read(file.get(), bytes, sizeof bytes);
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), "list\r\n") << static_cast<int>(c);
        EXPECT_EQ(::pwrite(file.get(), "LIST", 4, 0), 4);
        EXPECT_EQ(read_bytes(other), "other\r\n") << static_cast<int>(c);
        fs::remove(top / "list.txt");
        fs::remove(top / "other.txt");
    }
}

}  // namespace
