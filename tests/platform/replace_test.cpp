// An output that names the input replaces it whole: until the new file is
// complete and closed the old one keeps every byte, and afterwards the path
// holds the new bytes and nothing else is left in the directory.
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class replace_test : public ::testing::Test {
protected:
    temp_dir dir;
    std::string in = dir.file("list.txt");
    const std::string old_bytes = "old list\r\n";
    platform::file_handle held = 0;

    void SetUp() override { write_bytes(in, old_bytes); }
    void TearDown() override
    {
        if (held)
            platform::close(held);
    }

    // The input as the reader leaves it: open, read from `path`.
    platform::open_input open_input(const std::string& path)
    {
        if (held)
            platform::close(held);
        EXPECT_TRUE(platform::open_for_reading(path.c_str(), held));
        return {path.c_str(), held};
    }

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Writes `bytes` through an output opened at `path`; the old bytes stay
    // at `in` until the close, and on Linux the new file has no name until
    // then, so that a kill leaves nothing behind.
    bool write_output(const std::string& path, const platform::open_input& input, const std::string& bytes,
                      bool complete = true)
    {
        auto before = entries();
        platform::output_file out;
        if (!platform::open_output(path.c_str(), input, out))
            return false;
        EXPECT_TRUE(platform::write_all(out.file, bytes.data(), bytes.size()));
        EXPECT_EQ(read_bytes(in), old_bytes) << "the old file changed before the close";
#ifdef __linux__
        EXPECT_EQ(entries(), before) << "the new file has a name before the close";
#endif
        return platform::close_output(out, complete);
    }
};

TEST_F(replace_test, every_route_to_the_input_replaces_it_on_close)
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
    };
    for (const auto& r : rows) {
        write_bytes(in, old_bytes);
        auto before = entries();
        ASSERT_TRUE(write_output(r.output, open_input(r.input), "new list\r\n")) << r.what;
        EXPECT_EQ(read_bytes(in), "new list\r\n") << r.what;
        EXPECT_EQ(entries(), before) << r.what << ": a file was left behind";
    }
}

TEST_F(replace_test, a_replacement_that_is_not_complete_leaves_the_old_file)
{
    auto before = entries();
    EXPECT_FALSE(write_output(in, open_input(in), "half a li", false));
    EXPECT_EQ(read_bytes(in), old_bytes);
    EXPECT_EQ(entries(), before);
}

TEST_F(replace_test, another_file_is_truncated_and_written_in_place)
{
    std::string other = dir.file("other.txt");
    write_bytes(other, std::string(5000, 'z'));
    for (const platform::open_input& input : {open_input(in), platform::open_input{}}) {
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(other.c_str(), input, out));
        EXPECT_EQ(read_bytes(other), "");  // truncated at the open, as always
        EXPECT_TRUE(out.replaced.empty());
        EXPECT_TRUE(platform::write_all(out.file, "abc", 3));
        EXPECT_TRUE(platform::close_output(out, true));
        EXPECT_EQ(read_bytes(other), "abc");
        write_bytes(other, "xyz");
        ASSERT_TRUE(platform::open_output(other.c_str(), input, out));
        EXPECT_FALSE(platform::close_output(out, false));  // a failed write is never a success
    }
    EXPECT_EQ(read_bytes(in), old_bytes);
}

// Another run may have replaced the input since this one opened it: the
// file now at the input's path is some run's input, and is replaced too,
// never truncated.
TEST_F(replace_test, the_file_that_the_input_path_leads_to_now_is_replaced_too)
{
#ifdef _WIN32
    GTEST_SKIP() << "this system replaces no file that the input holds open";
#endif
    platform::open_input input = open_input(in);
    std::string newer = dir.file("newer.txt");
    write_bytes(newer, old_bytes);
    fs::rename(newer, in);
    platform::output_file out;
    ASSERT_TRUE(platform::open_output(in.c_str(), input, out));
    EXPECT_FALSE(out.replaced.empty());
    EXPECT_EQ(read_bytes(in), old_bytes);
    EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
    EXPECT_TRUE(platform::close_output(out, true));
    EXPECT_EQ(read_bytes(in), "new\r\n");
}

#ifndef _WIN32
TEST_F(replace_test, a_symlink_stays_a_link_to_the_replaced_file)
{
    fs::create_directory(dir.path() / "links");
    std::string link = dir.file("links/list.txt");
    fs::create_symlink(in, link);
    for (const auto& [input, output] : {std::pair{in, link}, std::pair{link, link}, std::pair{link, in}}) {
        write_bytes(in, old_bytes);
        ASSERT_TRUE(write_output(output, open_input(input), "new\r\n"));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), in);
        EXPECT_EQ(read_bytes(in), "new\r\n");
        EXPECT_EQ(entries(), (std::set<std::string>{"links", "list.txt"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "links"), fs::directory_iterator()), 1);
    }
}

TEST_F(replace_test, a_file_with_another_hard_link_is_written_in_place)
{
    std::string twin = dir.file("twin.txt");
    fs::create_hard_link(in, twin);
    platform::open_input input = open_input(twin);
    platform::output_file out;
    ASSERT_TRUE(platform::open_output(in.c_str(), input, out));
    EXPECT_TRUE(out.replaced.empty());
    EXPECT_TRUE(platform::write_all(out.file, "new\r\n", 5));
    EXPECT_TRUE(platform::close_output(out, true));
    EXPECT_EQ(read_bytes(in), "new\r\n");
    EXPECT_EQ(read_bytes(twin), "new\r\n");
    EXPECT_TRUE(fs::equivalent(in, twin));
}

// A name planted where the new file would go, a symlink to another file
// here, is never followed: the new file takes the next name.
TEST_F(replace_test, a_planted_name_is_never_followed)
{
    std::string victim = dir.file("victim.txt");
    write_bytes(victim, "victim\r\n");
    fs::create_symlink(victim, dir.file(".list.txt.mapshuffle-" + std::to_string(::getpid()) + "-0"));
    auto before = entries();
    ASSERT_TRUE(write_output(in, open_input(in), "new\r\n"));
    EXPECT_EQ(read_bytes(in), "new\r\n");
    EXPECT_EQ(read_bytes(victim), "victim\r\n");
    EXPECT_EQ(entries(), before);
}

// The mode is the old file's to the bit, whatever the umask, and the new
// file is its owner's alone until it is complete.
TEST_F(replace_test, the_replacement_takes_the_old_files_mode)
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
        EXPECT_TRUE(platform::close_output(out, true));
        struct stat now {};
        ASSERT_EQ(::stat(in.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(read_bytes(in), "new\r\n");
    }
    ::umask(saved);
}
#endif

}  // namespace
