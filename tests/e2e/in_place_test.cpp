// End to end: in-place runs, whose output is their input, by another path,
// through a link, with another hard link, with the file's mode, and through
// a pipe.
#include "e2e/support/tool_run.hpp"

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#endif

namespace fs = std::filesystem;

namespace {

class in_place : public tool_run {};

TEST_F(in_place, the_output_may_replace_the_input)
{
    const std::string folder = dir.path().filename().string();
    for (const std::string& output : {in, (dir.path() / "." / ".." / folder / "in.txt").string()}) {
        write_bytes(in, three_maps);
        expect_success(run({in, output, cfg}));
        EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines) << output;
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"first.cfg", "in.txt"})) << output;
    }
    write_bytes(in, three_maps);
    expect_success(run_process(tool, {"in.txt", "./in.txt"}, {dir.path().string(), ""}));
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
}

// Whichever of the three the config path names, it ends with the config
// line alone, the output with the list.
TEST_F(in_place, a_config_path_equal_to_the_input)
{
    write_bytes(in, three_maps);
    expect_success(run({in, out, in}));
    std::string written = read_bytes(out);
    EXPECT_EQ(sorted_lines(written), three_lines);
    EXPECT_EQ(read_bytes(in), "set sv_first_map \"" + written.substr(0, written.find('\t')) + "\"\r\n");
    write_bytes(in, three_maps);
    expect_success(run({in, in, in}));
    std::string config = read_bytes(in);
    EXPECT_EQ(config.substr(0, 18), "set sv_first_map \"");
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"in.txt", "out.txt"}));
}

// A list and its folder stamped past 2038, as on a host whose clock is past
// it: a 32-bit build with 32-bit times could not even look at them. A run
// reads the list, and a second one replaces it in place.
TEST_F(in_place, a_list_and_its_folder_stamped_past_2038_are_read_and_replaced)
{
#ifdef _WIN32
    GTEST_SKIP() << "stamped with utimensat";
#else
    write_bytes(in, three_maps);
    const timespec later[2] = {{2'222'222'222, 0}, {2'222'222'222, 0}};  // 2040-06-02
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), later, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), later, 0), 0);
    expect_success(run({in, out}));
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), later, 0), 0);
    expect_success(run({in, in}));
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"in.txt", "out.txt"}));
#endif
}

#ifndef _WIN32
TEST_F(in_place, an_in_place_run_through_a_symlink_replaces_the_file_it_leads_to)
{
    fs::create_directory(dir.path() / "links");
    std::string link = dir.file("links/maps.txt");
    fs::create_symlink(in, link);
    write_bytes(in, three_maps);
    expect_success(run({link, link}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), in);
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
    EXPECT_EQ(entries_of(dir.path() / "links"), std::vector<std::string>{"maps.txt"});
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"in.txt", "links"}));
}

TEST_F(in_place, an_in_place_file_with_another_hard_link_is_written_in_place)
{
    std::string twin = dir.file("twin.txt");
    write_bytes(in, three_maps);
    fs::create_hard_link(in, twin);
    expect_success(run({in, in}));
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
    EXPECT_EQ(read_bytes(twin), read_bytes(in));
    EXPECT_TRUE(fs::equivalent(in, twin));
}

// The replaced file keeps the old one's mode exactly, whatever the umask.
TEST_F(in_place, an_in_place_run_keeps_the_files_mode)
{
    mode_t saved = ::umask(077);
    for (mode_t mode : {0600, 0644, 0664}) {
        write_bytes(in, three_maps);
        ASSERT_EQ(::chmod(in.c_str(), mode), 0);
        ino_t before = status_of(in).st_ino;
        expect_success(run({in, in}));
        EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
        EXPECT_EQ(status_of(in).st_mode & 07777, mode) << std::oct << mode;
        EXPECT_NE(status_of(in).st_ino, before) << "written in place, not replaced";
    }
    ::umask(saved);
}

// A pipe that is both the input and the output: the list goes to whoever
// opens the pipe to read it next, however late, and none of it is lost. (A
// reader that waits for a writer who never comes gives up after 10 s.)
TEST_F(in_place, a_pipe_in_place_passes_the_list_on)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    std::string pipe = dir.file("pipe");
    process_result r =
        run_script("mkfifo '" + pipe + "' || exit 99; (printf 'dm_a \"Map A\"\\r\\n' > '" + pipe + "') & \"$tool\" '" +
                   pipe + "' '" + pipe + "' & sleep 0.5; timeout 10 cat '" + pipe + "'; wait $!; echo \"status $?\"");
    EXPECT_EQ(r.out, "dm_a\t\"Map A\"\r\nstatus 0\n");
    EXPECT_EQ(r.err, "");
}
#endif

}  // namespace
