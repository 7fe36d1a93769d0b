// End to end: the built tool run as a user runs it, every byte it leaves
// behind compared.
#include "support/output_lines.hpp"
#include "support/run_process.hpp"
#include "support/shuffle_model.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string tool = fs::canonical(MAPSHUFFLE_EXE).string();

#ifdef MAPSHUFFLE_TOOL_NEEDS_PROC
constexpr bool needs_proc = true;  // this build's runtime does not start without /proc
#else
constexpr bool needs_proc = false;
#endif
const char* const needs_proc_reason = "this build's sanitizer runtime cannot start without /proc";

#ifndef _WIN32
// The tool where another user may start it: a copy in the test's folder,
// which anyone may enter, as the build's own folder may be closed to all but
// its owner (a checkout in /root).
std::string tool_for_others(const temp_dir& dir)
{
    fs::path bin = dir.path() / "bin";
    fs::path copy = bin / fs::path(tool).filename();
    if (!fs::exists(copy)) {
        fs::create_directories(bin);
        fs::copy_file(tool, copy);
    }
    for (const fs::path& folder : {dir.path(), bin})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}
#endif

// The usage text, naming the tool by `shown`.
std::string usage_text(const std::string& shown = tool)
{
    return "Invalid number of arguments\r\n\r\nUsage:\r\n  " + shown + " <maplist in> <maplist out> [cfg out]\r\n";
}

class tool_test : public ::testing::Test, protected tool_files {
protected:
    // MAPSHUFFLE_TEST_WRAPPER, when set, runs the tool under another program,
    // such as "valgrind --error-exitcode=1 -q".
    process_result run(const std::vector<std::string>& arguments)
    {
        const char* wrapper = std::getenv("MAPSHUFFLE_TEST_WRAPPER");
        if (!wrapper || !*wrapper)
            return run_process(tool, arguments);
        std::istringstream words(wrapper);
        std::vector<std::string> command(std::istream_iterator<std::string>(words), {});
        std::string program = command.front();
        command.erase(command.begin());
        command.push_back(tool);
        command.insert(command.end(), arguments.begin(), arguments.end());
        run_options host{"", std::getenv("PATH")};
        host.host_program = true;
        return run_process(program, command, host);
    }

    // A failure: exactly `message` on the error stream, status 255, nothing
    // on the standard output.
    void expect_failure(const process_result& r, const std::string& message)
    {
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
    }

    void expect_success(const process_result& r)
    {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
    }

    void make_untouched(const std::vector<std::string>& paths)
    {
        for (const auto& path : paths)
            write_bytes(path, untouched);
    }
    void expect_untouched(const std::vector<std::string>& paths)
    {
        for (const auto& path : paths)
            EXPECT_EQ(read_bytes(path), untouched) << path;
    }
};

const std::string three_maps = "// three maps\r\ndm_a \"Map A\"\r\n\r\nDM_B b // second\r\n\"dm c\" \"Map C\"\r\n";
const std::vector<std::string> three_lines = {"dm c\t\"Map C\"\r\n", "dm_a\t\"Map A\"\r\n", "dm_b\t\"b\"\r\n"};

// A list of `count` entries and the lines it gives, sorted.
std::string numbered_list(int count, std::vector<std::string>* lines = nullptr)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "m" + std::to_string(i) + " \"map number " + std::to_string(i) + "\"\r\n";
        if (lines)
            lines->push_back("m" + std::to_string(i) + "\t\"map number " + std::to_string(i) + "\"\r\n");
    }
    if (lines)
        std::sort(lines->begin(), lines->end());
    return text;
}

TEST_F(tool_test, wrong_argument_counts_print_the_usage_and_touch_nothing)
{
    write_bytes(in, three_maps);
    make_untouched({out, cfg});
    const std::vector<std::vector<std::string>> calls = {
        {}, {in}, {in, out, cfg, dir.file("extra")}, {"-h"}, {in, out, cfg, "", ""},
    };
    for (const auto& arguments : calls) {
        expect_failure(run(arguments), usage_text());
        expect_untouched({out, cfg});
        EXPECT_FALSE(fs::exists(dir.file("extra")));
    }
}

TEST_F(tool_test, the_usage_shows_the_full_path_however_the_tool_was_started)
{
    fs::path exe(tool);
    run_options from_its_folder{exe.parent_path().string(), ""};
    expect_failure(run_process("./" + exe.filename().string(), {}, from_its_folder), usage_text());
    run_options by_bare_name{dir.path().string(), exe.parent_path().string()};
    expect_failure(run_process(exe.filename().string(), {"only-one"}, by_bare_name), usage_text());
}

// A first guess at the length of the executable's path is too short here.
TEST_F(tool_test, the_usage_shows_a_long_path_in_full)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows starts no program from a path past MAX_PATH without long-path support";
#endif
    fs::path deep = dir.path();
    for (int level = 0; level < 6; ++level)
        deep /= std::string(90, static_cast<char>('a' + level));
    fs::create_directories(deep);
    fs::path copy = deep / fs::path(tool).filename();
    fs::copy_file(tool, copy);
    std::string full = fs::canonical(copy).string();
    ASSERT_GT(full.size(), 520u);  // past two doublings of a 256-byte guess
    process_result r = run_process(copy.string(), {"only-one"});
    expect_failure(r, usage_text(full));
}

// Runs a shell script in a mount namespace of its own, where it may mount
// what it likes; the script's status 99 says that a mount failed, and 127
// that there is no unshare.
process_result run_in_mount_namespace(const std::string& script)
{
    run_options host{"", "/usr/bin:/bin:/usr/sbin:/sbin"};
    host.host_program = true;
    return run_process("unshare", {"--mount", "--propagation", "private", "sh", "-c", script}, host);
}

// Without /proc the tool finds its path from the one it was started by, and
// shows that path itself where it cannot.
TEST_F(tool_test, the_usage_without_proc)
{
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: /proc";
#endif
    if (runs_emulated())
        GTEST_SKIP() << "the emulator answers for /proc/self/exe itself";
    if (needs_proc)
        GTEST_SKIP() << needs_proc_reason;
    fs::path exe(tool);
    std::string name = exe.filename().string();
    struct row {
        std::string start;  // how the shell starts the tool, from /
        std::string shown;
    };
    // A working folder that holds another file of the tool's name, which a
    // bare name does not name.
    fs::create_directory(dir.path() / "decoy");
    write_bytes((dir.path() / "decoy" / name).string(), "not the tool\n");
    const row rows[] = {
        {"cd '" + exe.parent_path().string() + "' && exec ./" + name, tool},
        {"PATH='" + exe.parent_path().string() + "' exec " + name, name},
        {"cd '" + (dir.path() / "decoy").string() + "' && PATH='" + exe.parent_path().string() + "' exec " + name,
         name},
    };
    for (const auto& r : rows) {
        std::string script = "mount -t tmpfs none /proc || exit 99; cd / && " + r.start + " only-one";
        process_result result = run_in_mount_namespace(script);
        if (result.status == 99 || result.status == 127)
            GTEST_SKIP() << "no mount namespace to hide /proc in (needs root and unshare): " << result.err;
        expect_failure(result, usage_text(r.shown));
    }
}

TEST_F(tool_test, runs_with_its_standard_input_closed)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: descriptor 0 free for the input";
#endif
    write_bytes(in, three_maps);
    run_options closed;
    closed.close_input = true;
    expect_success(run_process(tool, {in, out, cfg}, closed));
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
}

TEST_F(tool_test, shuffles_every_entry_once_and_names_the_first)
{
    write_bytes(in, three_maps);
    auto r = run({in, out, cfg});
    expect_success(r);
    std::string written = read_bytes(out);
    EXPECT_EQ(sorted_lines(written), three_lines);
    std::string first = written.substr(0, written.find('\t'));
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + first + "\"\r\n");
    EXPECT_EQ(read_bytes(in), three_maps);
}

// The order is the one that the clock's second at the moment of the run
// gives: the run starts once in the first half of a second and once in the
// second, and each time the output is the order of a second that the run's
// time rounds to.
TEST_F(tool_test, the_order_comes_from_the_clock_at_the_run)
{
    using namespace std::chrono;
    std::string text;
    for (int i = 1; i <= 16; ++i)
        text += "m" + std::to_string(i) + " d" + std::to_string(i) + "\n";
    write_bytes(in, text);
    auto rounded = [](system_clock::time_point t) {
        return duration_cast<seconds>(t.time_since_epoch() + milliseconds{500}).count();
    };
    for (int fraction_ms : {200, 700}) {
        auto now = system_clock::now();
        auto second = floor<seconds>(now);
        auto start = second + milliseconds{fraction_ms};
        std::this_thread::sleep_until(start > now ? start : start + seconds{1});
        auto before = system_clock::now();
        expect_success(run({in, out}));
        auto after = system_clock::now();
        std::string written = read_bytes(out);
        bool found = false;
        for (auto s = rounded(before); s <= rounded(after); ++s)
            found = found || written == numbered_lines(shifting_model(16, static_cast<std::uint32_t>(s)));
        EXPECT_TRUE(found) << "no second from " << rounded(before) << " to " << rounded(after) << " gives this order:\n"
                           << written;
    }
}

TEST_F(tool_test, a_single_entry_gives_exact_files)
{
    write_bytes(in, "Maps\\Old_Harbour \"The Old Harbour\"");
    expect_success(run({in, out, cfg}));
    EXPECT_EQ(read_bytes(out), "maps/old_harbour\t\"The Old Harbour\"\r\n");
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"maps/old_harbour\"\r\n");
}

TEST_F(tool_test, two_paths_write_no_config)
{
    write_bytes(in, three_maps);
    expect_success(run({in, out}));
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(tool_test, the_output_may_replace_the_input)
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

#ifndef _WIN32
struct stat status_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST_F(tool_test, an_in_place_run_through_a_symlink_replaces_the_file_it_leads_to)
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

TEST_F(tool_test, an_in_place_file_with_another_hard_link_is_written_in_place)
{
    std::string twin = dir.file("twin.txt");
    write_bytes(in, three_maps);
    fs::create_hard_link(in, twin);
    expect_success(run({in, in}));
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
    EXPECT_EQ(read_bytes(twin), read_bytes(in));
    EXPECT_TRUE(fs::equivalent(in, twin));
}

// Without /proc the new file has a hidden name from the start; through a
// bind mount only the file's identity tells that the output is the input.
TEST_F(tool_test, in_place_runs_without_proc_and_through_a_bind_mount)
{
    if (runs_emulated())
        GTEST_SKIP() << "the emulator answers for /proc itself";
    std::string bound = dir.file("bound");
    struct row {
        const char* what;
        std::string setup, output;
        bool hides_proc;
    };
    const row rows[] = {
        {"no /proc", "mount -t tmpfs none /proc", in, true},
        {"a bind mount", "mkdir -p '" + bound + "' && mount --bind '" + dir.path().string() + "' '" + bound + "'",
         bound + "/in.txt", false},
    };
    std::string skipped;  // rows that cannot run with this build, reported as a skip
    for (const auto& r : rows) {
        if (r.hides_proc && needs_proc) {
            skipped += std::string(r.what) + ": " + needs_proc_reason + "; ";
            continue;
        }
        write_bytes(in, three_maps);
        ino_t before = status_of(in).st_ino;
        std::string script = r.setup + " || exit 99; exec '" + tool + "' '" + in + "' '" + r.output + "'";
        process_result result = run_in_mount_namespace(script);
        if (result.status == 99 || result.status == 127)
            GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
        expect_success(result);
        EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines) << r.what;
        EXPECT_NE(status_of(in).st_ino, before) << r.what << ": written in place, not replaced";
        fs::remove(bound);
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"in.txt"}) << r.what;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Without /proc a named pipe is opened by its name, without waiting, in case
// the name leads elsewhere by then; once it is known to be the run's own
// pipe, the run waits for its writer, or for its reader, as ever.
TEST_F(tool_test, named_pipes_without_proc_wait_for_their_other_end)
{
    if (runs_emulated())
        GTEST_SKIP() << "the emulator answers for /proc itself";
    if (needs_proc)
        GTEST_SKIP() << needs_proc_reason;
    write_bytes(in, three_maps);
    const std::string folder = dir.path().string();
    process_result result = run_in_mount_namespace(
        "cd '" + folder + "' && mount -t tmpfs none /proc || exit 99; mkfifo pipe_in pipe_out || exit 99; " +
        "(sleep 0.3; cat in.txt >pipe_in) & '" + tool + "' pipe_in out.txt; echo \"input: $?\"; " + "'" + tool +
        "' in.txt pipe_out & sleep 0.3; cat pipe_out >piped.txt; wait $!; echo \"output: $?\"");
    if (result.status == 99 || result.status == 127)
        GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
    EXPECT_EQ(result.out, "input: 0\noutput: 0\n") << result.err;
    EXPECT_EQ(sorted_lines(read_bytes(dir.file("out.txt"))), three_lines);
    EXPECT_EQ(sorted_lines(read_bytes(dir.file("piped.txt"))), three_lines);
}

// A disk that fills up (a file size limit of 512 bytes, SIGXFSZ ignored, so
// that the write fails with EFBIG) leaves the list as it was, with /proc and
// without it, where the new file has a hidden name from the start.
TEST_F(tool_test, an_in_place_run_on_a_full_disk_leaves_the_list)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "m" + std::to_string(i) + " \"map number " + std::to_string(i) + "\"\r\n";
    std::string skipped;
    for (const char* setup : {"true", "mount -t tmpfs none /proc"}) {
        if (needs_proc && std::string(setup) != "true") {
            skipped += std::string(setup) + ": " + needs_proc_reason + "; ";
            continue;
        }
        write_bytes(in, text);
        process_result result =
            run_in_mount_namespace(std::string(setup) + " || exit 99; trap '' XFSZ; ulimit -f 1; exec '" + tool +
                                   "' '" + in + "' '" + in + "'");
        if (result.status == 99 || result.status == 127)
            GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
        expect_failure(result, "File write error: " + in + "\r\n");
        EXPECT_TRUE(read_bytes(in) == text) << setup << ": the list changed";
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"in.txt"}) << setup;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// The replaced file keeps the old one's mode exactly, whatever the umask.
TEST_F(tool_test, an_in_place_run_keeps_the_files_mode)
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

// Root keeps any owner and group. As a user who owns neither the folder
// nor, in some rows, the file, the file is replaced where its owner and
// group can be kept and the folder takes a new file, written in place where
// not, and refused where it is read-only; without /proc the same, through a
// new file with a hidden name.
TEST_F(tool_test, in_place_runs_keep_the_owner_or_write_in_place)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool as another user, and a native build";
    const uid_t nobody = 65534;
    struct row {
        const char* what;
        bool as_nobody;
        uid_t owner;
        gid_t group;
        mode_t mode, folder;
        bool replaced;  // a new file in the old one's place
        const char* err;
    };
    const row rows[] = {
        {"root, another owner's file", false, nobody, nobody, 0644, 0755, true, ""},
        {"root, another owner's file of root's group", false, nobody, 0, 0644, 0755, true, ""},
        {"the user's file in an open folder", true, nobody, nobody, 0644, 0777, true, ""},
        {"another owner's file, writable", true, 0, 0, 0666, 0777, false, ""},
        {"the user's file of another group", true, nobody, 0, 0666, 0777, false, ""},
        {"a folder that takes no new file", true, nobody, nobody, 0644, 0755, false, ""},
        {"a read-only file", true, nobody, nobody, 0444, 0777, false, "File create error: "},
    };
    fs::path folder = dir.path() / "shared";
    std::string list = (folder / "maps.txt").string();
    const std::string user_tool = tool_for_others(dir);
    std::string skipped;
    for (bool hide_proc : {false, true}) {
        if (hide_proc && needs_proc) {
            skipped += std::string("no /proc: ") + needs_proc_reason;
            continue;
        }
        for (const auto& r : rows) {
            std::string what = std::string(r.what) + (hide_proc ? ", no /proc" : "");
            fs::create_directory(folder);
            write_bytes(list, three_maps);
            ASSERT_EQ(::chown(list.c_str(), r.owner, r.group), 0);
            ASSERT_EQ(::chmod(list.c_str(), r.mode), 0);
            ASSERT_EQ(::chmod(folder.c_str(), r.folder), 0);
            struct stat before = status_of(list);
            std::string command =
                std::string(r.as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") + "'" +
                (r.as_nobody ? user_tool : tool) + "' '" + list + "' '" + list + "'";
            process_result result =
                hide_proc ? run_in_mount_namespace("mount -t tmpfs none /proc || exit 99; exec " + command)
                          : run_in_mount_namespace("exec " + command);
            if (result.status == 99 || result.status == 127)
                GTEST_SKIP() << "no mount namespace or no setpriv here: " << result.err;
            struct stat after = status_of(list);
            if (*r.err) {
                expect_failure(result, r.err + list + "\r\n");
                EXPECT_EQ(read_bytes(list), three_maps) << what;
            } else {
                expect_success(result);
                EXPECT_EQ(sorted_lines(read_bytes(list)), three_lines) << what;
            }
            EXPECT_EQ(after.st_ino != before.st_ino, r.replaced) << what;
            EXPECT_EQ(after.st_uid, r.owner) << what;
            EXPECT_EQ(after.st_gid, r.group) << what;
            EXPECT_EQ(after.st_mode & 07777, r.mode) << what;
            EXPECT_EQ(entries_of(folder), std::vector<std::string>{"maps.txt"}) << what;
            fs::remove_all(folder);
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
#endif

#ifndef _WIN32
// Runs a shell script as a user would; the tool is $tool in it.
process_result run_script(const std::string& script)
{
    run_options host{"", "/usr/bin:/bin:/usr/sbin:/sbin"};
    host.host_program = true;
    return run_process("sh", {"-c", "tool='" + tool + "'; " + script}, host);
}

// A pipe that is both the input and the output: the list goes to whoever
// opens the pipe to read it next, however late, and none of it is lost. (A
// reader that waits for a writer who never comes gives up after 10 s.)
TEST_F(tool_test, a_pipe_in_place_passes_the_list_on)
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

// Links that another user planted where the run goes: a game server's user
// in its own folder, for the operator's run as root, or a user in a folder
// that the runner shares with it. Such a link leads only to a file of its
// owner's, or into a folder of its owner's for a file not there yet, and in
// a sticky folder that anyone may write, a link is followed only where the
// runner or the folder's owner made it. Anything else is the path's own
// error, and no file is read, created or written through the link.
TEST_F(tool_test, another_users_links_lead_only_into_that_users_files)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool and plant links as other users, and a native build";
    const uid_t game = 65534, player = 65533;  // the game server's user, and another
    const std::string none = "(none)", list = "(list)", config = "(config)", untouched = "untouched\n";
    struct row {
        const char* what;
        const char* plant;  // run by the game's user, in game/
        bool by_player;     // the run is the player's, else root's
        std::vector<std::string> arguments;
        const char* message;                                     // on the error stream, or "" for a success
        std::vector<std::pair<std::string, std::string>> after;  // each file: its bytes, or what it holds
        const char* root_plant = "";  // run by root in game/ first, as a hard link that no setting stops
    };
    const std::vector<std::string> game_run = {"game/maps.txt", "game/shuffled.txt", "game/first_map.cfg"};
    const row rows[] = {
        {"the config file as a link to root's file",
         "ln -s ../private/bashrc first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"private/bashrc", untouched}, {"game/shuffled.txt", list}}},
        {"the output as a link to root's file",
         "ln -s ../private/bashrc shuffled.txt",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}, {"game/first_map.cfg", none}}},
        {"the input as a link to a file that root alone may read",
         "rm maps.txt && ln -s ../private/secret maps.txt",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/shuffled.txt", none}}},
        {"the config file as a link to a new file in root's folder",
         "ln -s ../private/new.cfg first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"private/new.cfg", none}, {"game/shuffled.txt", list}}},
        {"the output through a link to root's folder",
         "ln -s ../private hers && ln -s hers/bashrc shuffled.txt",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}}},
        {"a link in a sticky folder open to all, to the user's own file",
         "ln -s ../game/lists/kept.txt ../sticky/out",
         false,
         {"game/maps.txt", "sticky/out"},
         "File create error: sticky/out\r\n",
         {{"game/lists/kept.txt", untouched}}},
        {"a link in a folder shared with the player, to the player's file",
         "ln -s victim.txt ../shared/out.txt",
         true,
         {"shared/maps.txt", "shared/out.txt"},
         "File create error: shared/out.txt\r\n",
         {{"shared/victim.txt", untouched}}},
        // Root's files linked into the user's folder by another name.
        {"the config file as a hard link to root's file",
         "",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"private/bashrc", untouched}, {"game/shuffled.txt", list}},
         "ln ../private/bashrc first_map.cfg"},
        {"the output as a hard link to root's file",
         "",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}, {"game/first_map.cfg", none}},
         "ln ../private/bashrc shuffled.txt"},
        {"the input as a hard link to a file that root alone may read",
         "",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/shuffled.txt", none}},
         "rm maps.txt && ln ../private/secret maps.txt"},
        {"a hard link to root's list, in place",
         "",
         false,
         {"game/maps.txt", "game/maps.txt"},
         "File open error: game/maps.txt\r\n",
         {{"private/maps.txt", three_maps}},
         "rm maps.txt && ln ../private/maps.txt maps.txt"},
        {"the output as a hard link to root's link to root's file",
         "",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"private/bashrc", untouched}},
         "ln -s bashrc ../private/to_bashrc && ln -P ../private/to_bashrc shuffled.txt"},
        // Pipes of the user's, which a run would wait on for good.
        {"the config file as the user's pipe",
         "mkfifo first_map.cfg",
         false,
         game_run,
         "File create error: game/first_map.cfg\r\n",
         {{"game/shuffled.txt", list}}},
        {"the output as the user's pipe",
         "mkfifo shuffled.txt",
         false,
         game_run,
         "File create error: game/shuffled.txt\r\n",
         {{"game/first_map.cfg", none}}},
        {"the input as the user's pipe",
         "rm maps.txt && mkfifo maps.txt",
         false,
         game_run,
         "File open error: game/maps.txt\r\n",
         {{"game/shuffled.txt", none}}},
        // Another's file in a sticky folder that others may write.
        {"the user's file in a sticky folder open to all",
         "echo untouched >../sticky/out.txt && chmod 666 ../sticky/out.txt",
         false,
         {"game/maps.txt", "sticky/out.txt"},
         "File create error: sticky/out.txt\r\n",
         {{"sticky/out.txt", untouched}}},
        {"the user's file in a sticky folder that the user's group may write",
         "echo untouched >../team/out.txt && chmod 666 ../team/out.txt",
         false,
         {"game/maps.txt", "team/out.txt"},
         "File create error: team/out.txt\r\n",
         {{"team/out.txt", untouched}}},
        // The links that are followed as ever, and the files written as ever.
        {"the input as the user's own file of two links",
         "rm maps.txt && ln lists/own.txt maps.txt",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}}},
        {"root's own file of one link in the user's folder",
         "",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}},
         "echo untouched >shuffled.txt"},
        {"the user's list of two links in root's folder, for the player's run",
         "",
         true,
         {"gamelist.txt", "shared/out.txt"},
         "",
         {{"shared/out.txt", list}},
         "cp maps.txt ../gamelist.txt && chown 65534:65534 ../gamelist.txt && ln ../gamelist.txt ../gamelist2.txt"},
        {"root's device as the player's output", "", true, {"shared/maps.txt", "/dev/null"}, "", {}},
        {"root's own file in a sticky folder open to all",
         "",
         false,
         {"game/maps.txt", "sticky/root.txt"},
         "",
         {{"sticky/root.txt", list}}},
        {"the input as a link to the user's own file",
         "rm maps.txt && ln -s lists/own.txt maps.txt",
         false,
         game_run,
         "",
         {{"game/shuffled.txt", list}, {"game/first_map.cfg", config}}},
        {"the output as a link to the user's own file",
         "ln -s lists/kept.txt shuffled.txt",
         false,
         game_run,
         "",
         {{"game/lists/kept.txt", list}, {"game/first_map.cfg", config}}},
        {"the config file as a link to a new file in the user's own folder",
         "ln -s lists/first.cfg first_map.cfg",
         false,
         game_run,
         "",
         {{"game/lists/first.cfg", config}, {"game/shuffled.txt", list}}},
        {"the folder owner's link in a sticky folder open to all",
         "",
         false,
         {"game/maps.txt", "sticky/root"},
         "",
         {{"game/lists/kept.txt", list}}},
        {"root's link in a folder shared with the game's user, for the player's run",
         "",
         true,
         {"shared/maps.txt", "shared/by_root"},
         "",
         {{"shared/victim.txt", list}}},
        {"the player's own link in a folder shared with the game's user",
         "",
         true,
         {"shared/maps.txt", "shared/mine.txt"},
         "",
         {{"shared/victim.txt", list}}},
    };
    const std::string player_tool = tool_for_others(dir);
    const fs::path top = dir.path();
    auto owned = [](const fs::path& path, uid_t user, mode_t mode) {
        ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
        if (!fs::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    };
    auto file = [&](const std::string& name, const std::string& bytes, uid_t user, mode_t mode) {
        write_bytes((top / name).string(), bytes);
        owned(top / name, user, mode);
    };
    auto link = [&](const std::string& target, const std::string& name, uid_t user) {
        fs::create_symlink(target, top / name);
        owned(top / name, user, 0);
    };
    for (const auto& r : rows) {
        for (const char* name : {"game", "private", "sticky", "team", "shared", "gamelist.txt", "gamelist2.txt"})
            fs::remove_all(top / name);
        fs::create_directories(top / "game/lists");
        fs::create_directories(top / "private");
        fs::create_directories(top / "sticky");
        fs::create_directories(top / "team");
        fs::create_directories(top / "shared");
        owned(top / "game", game, 0755);
        owned(top / "game/lists", game, 0755);
        owned(top / "private", 0, 0700);
        owned(top / "sticky", 0, 01777);
        owned(top / "team", 0, 01770);
        ASSERT_EQ(::chown((top / "team").c_str(), 0, game), 0);
        owned(top / "shared", player, 0777);
        file("game/maps.txt", three_maps, game, 0644);
        file("game/lists/own.txt", three_maps, game, 0644);
        file("game/lists/kept.txt", untouched, game, 0644);
        file("private/bashrc", untouched, 0, 0644);
        file("private/maps.txt", three_maps, 0, 0644);
        file("private/secret", "root_only \"Root's own\"\r\n", 0, 0600);
        file("shared/maps.txt", three_maps, player, 0644);
        file("shared/victim.txt", untouched, player, 0644);
        link("../game/lists/kept.txt", "sticky/root", 0);
        link("victim.txt", "shared/mine.txt", player);
        link("victim.txt", "shared/by_root", 0);
        file("sticky/root.txt", untouched, 0, 0644);
        if (*r.root_plant) {
            process_result planted = run_script("cd '" + (top / "game").string() + "' && " + r.root_plant);
            ASSERT_EQ(planted.status, 0) << r.what << ": " << planted.err;
        }
        if (*r.plant) {
            process_result planted =
                run_script("cd '" + (top / "game").string() +
                           "' && exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + r.plant + "'");
            ASSERT_EQ(planted.status, 0) << r.what << ": " << planted.err;
        }
        // A run that waits for good ends at the timeout, with its status.
        std::string command = "cd '" + top.string() + "' && exec timeout 20 ";
        command +=
            r.by_player ? "setpriv --reuid=65533 --regid=65533 --clear-groups '" + player_tool + "'" : "\"$tool\"";
        for (const auto& argument : r.arguments)
            command += " '" + argument + "'";
        process_result result = run_script(command);
        if (*r.message)
            expect_failure(result, r.message);
        else
            expect_success(result);
        for (const auto& [name, bytes] : r.after) {
            fs::path path = top / name;
            if (bytes == none)
                EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << r.what << ": " << name;
            else if (bytes == list)
                EXPECT_EQ(sorted_lines(read_bytes(path.string())), three_lines) << r.what << ": " << name;
            else if (bytes == config)
                EXPECT_TRUE(std::regex_match(read_bytes(path.string()), std::regex("set sv_first_map \"[^\"]+\"\r\n")))
                    << r.what << ": " << name;
            else
                EXPECT_EQ(read_bytes(path.string()), bytes) << r.what << ": " << name;
        }
    }
}

// Another run reads the output under its shared lock: the output is
// truncated and written only once that read is done. The test holds the
// lock as a run holds it, sees the tool pause for it with the output still
// whole, and lets go.
TEST_F(tool_test, an_output_is_written_only_once_another_runs_read_is_done)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script watches the tool's own calls";
    write_bytes(in, three_maps);
    make_untouched({out});
    const std::string pausing = std::to_string(SYS_clock_nanosleep);
    process_result r =
        run_script("exec python3 - \"$tool\" '" + in + "' '" + out + "' <<'EOF'\n" +
                   "import fcntl, os, struct, subprocess, sys, time\n"
                   "held = os.open(sys.argv[3], os.O_RDONLY)\n"
                   "fcntl.fcntl(held, fcntl.F_OFD_SETLK, struct.pack('hhqqi4x', fcntl.F_RDLCK, 0, 0, 0, 0))\n"
                   "tool = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, pass_fds=())\n"
                   "call = ''\n"
                   "for _ in range(1000):\n"
                   "    call = open(f'/proc/{tool.pid}/syscall').read().split(' ')[0]\n"
                   "    if call == '" +
                   pausing +
                   "':\n"
                   "        break\n"
                   "    time.sleep(0.01)\n"
                   "print('pauses:', call)\n"
                   "print(open(sys.argv[3], newline='').read(), end='')\n"
                   "os.close(held)\n"
                   "print('status', tool.wait())\n"
                   "EOF");
    EXPECT_EQ(r.out, "pauses: " + pausing + "\n" + untouched + "status 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines);
}

// Another user who may only read root's list holds every lock that a
// reader may take on it: none shuts out a run, for a lock that keeps a run
// waiting needs the right to write the file. Each run goes on at once; the
// timeout only ends a run that would wait for good.
TEST_F(tool_test, a_lock_that_a_mere_reader_holds_keeps_no_run_waiting)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to hold a lock as another user, and a native build";
    tool_for_others(dir);  // the test's folder open to the other user
    write_bytes(in, three_maps);
    fs::create_hard_link(in, dir.file("twin.txt"));  // written over in place, not replaced
    const std::string holder = "setpriv --reuid=65533 --regid=65533 --clear-groups ";
    for (const char* hold : {"flock -x 9", "flock -s 9"}) {
        process_result r = run_script(
            "cd '" + dir.path().string() + "' && { " + holder + "sh -c '" + hold +
            " && echo held && exec sleep 30' 9<in.txt & } | { read held && echo \"$held\" && timeout 20 \"$tool\" " +
            "in.txt in.txt; echo \"status $?\"; pkill -u 65533 -x sleep; }");
        EXPECT_EQ(r.out, "held\nstatus 0\n") << hold << ": " << r.err;
        EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines) << hold;
        write_bytes(in, three_maps);
    }
}

// /proc's links name open files, and lead to them as the kernel's do: the
// input from the standard input, a file or a pipe, and the output to the
// standard output, through /dev/stdin and /dev/stdout.
TEST_F(tool_test, paths_through_procs_links_to_open_files)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    write_bytes(in, three_maps);
    for (const std::string& feed : {"< '" + in + "' ", "cat '" + in + "' | "}) {
        fs::remove(out);
        bool piped = feed[0] == 'c';
        process_result r = run_script((piped ? feed : "") + "\"$tool\" /dev/stdin /dev/stdout " + (piped ? "" : feed) +
                                      "> '" + out + "'; echo \"status $?\" >&2");
        EXPECT_EQ(r.err, "status 0\n") << feed;
        EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines) << feed;
    }
}

// A working folder deeper than PATH_MAX, or below a folder that its user
// may not read, is no reason to write the list in place: it is replaced, and
// a disk that fills up leaves it whole. A folder that may be searched but
// not read takes no sync, so there the list is overwritten. Root runs as
// another user here, whom the permissions bind.
TEST_F(tool_test, in_place_runs_below_a_deep_or_unreadable_folder)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    const std::string list = numbered_list(100);
    write_bytes(in, list);
    const std::string step(200, 'd');
    struct row {
        const char* what;
        std::string setup;  // leaves the shell in the folder that holds list.txt
        std::string limit;  // a file size limit, if any
        const char* err;
        bool replaced;
    };
    const std::string deep = "for i in $(seq 25); do mkdir " + step + " && cd -P " + step + " || exit 99; done; ";
    const std::string unreadable = "mkdir -p top/sub && chmod 0111 top && cd -P top/sub || exit 99; ";
    const std::string closed = "mkdir box && cd -P box && chmod 0300 . || exit 99; ";
    const row rows[] = {
        {"deeper than PATH_MAX", deep, "", "", true},
        {"deeper than PATH_MAX, on a full disk", deep, "trap '' XFSZ; ulimit -f 1; ", "File write error: list.txt\r\n",
         false},
        {"below an unreadable folder", unreadable, "", "", true},
        {"in a folder that may be searched but not read", closed, "", "", false},
    };
    fs::path home = dir.path() / "home";
    fs::create_directory(home);
    std::string user;
    std::string runs = tool;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        runs = tool_for_others(dir);
    }
    for (const auto& r : rows) {
        std::string inner = "cd '" + home.string() + "' && " + r.setup + "cp '" + in +
                            "' list.txt && before=$(stat -c %i list.txt) && (" + r.limit + "exec '" + runs +
                            "' list.txt list.txt); status=$?; chmod 0700 .; [ $(stat -c %i list.txt) = "
                            "$before ] && echo same; ls -A; cmp -s list.txt '" +
                            in + "' && echo whole; echo \"status $status\"";
        process_result result =
            run_script(user + "sh -c '" + std::regex_replace(inner, std::regex("'"), "'\\''") + "'");
        if (result.status == 99)
            GTEST_SKIP() << "cannot make the folders: " << result.err;
        EXPECT_EQ(result.err, r.err) << r.what;
        std::string want = std::string(r.replaced ? "" : "same\n") + "list.txt\n" + (*r.err ? "whole\n" : "") +
                           "status " + (*r.err ? "255" : "0") + "\n";
        EXPECT_EQ(result.out, want) << r.what;
        run_script("chmod -R u+rwx '" + home.string() + "'; rm -rf '" + home.string() + "'/*");
    }
}

// A working folder below one that may not be searched: a path from the root
// still leads where it says, and the list there is replaced. (Root's run
// would search the folder all the same, so the run is another user's.)
TEST_F(tool_test, a_path_from_the_root_below_a_folder_that_may_not_be_searched)
{
    if (::geteuid() != 0 || runs_emulated())
        GTEST_SKIP() << "needs root, to run the tool as another user, and a native build";
    fs::path home = dir.path() / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    std::string list = (home / "list.txt").string();
    std::string inner = "cd '" + home.string() + "' && cp '" + in + "' '" + list +
                        "' && mkdir -p shut/in && cd -P shut/in && chmod 0 .. || exit 99; before=$(stat -c %i '" +
                        list + "'); '" + tool_for_others(dir) + "' '" + list + "' '" + list +
                        "'; echo \"status $?\"; [ $(stat -c %i '" + list + "') = $before ] || echo replaced";
    write_bytes(in, three_maps);
    process_result r = run_script("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" +
                                  std::regex_replace(inner, std::regex("'"), "'\\''") + "'");
    run_script("chmod -R u+rwx '" + home.string() + "'");
    ASSERT_NE(r.status, 99) << r.err;
    EXPECT_EQ(r.out, "status 0\nreplaced\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(read_bytes(list)), three_lines);
}

// A file mounted on its own, as a container's volume, takes no rename: the
// complete new list is copied over it instead, every run.
TEST_F(tool_test, an_in_place_run_on_a_file_mounted_on_its_own)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    std::string volume = dir.file("volume.txt");
    std::vector<std::string> want;
    write_bytes(volume, numbered_list(50, &want));
    write_bytes(in, "");
    process_result result =
        run_in_mount_namespace("mount --bind '" + volume + "' '" + in + "' || exit 99; '" + tool + "' '" + in + "' '" +
                               in + "' && '" + tool + "' '" + in + "' '" + in + "'");
    if (result.status == 99 || result.status == 127)
        GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
    expect_success(result);
    EXPECT_EQ(sorted_lines(read_bytes(volume)), want);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"in.txt", "volume.txt"}));
}

// A disk too small for the new list, a 64 KiB file system that holds the
// old one: a run that replaces the list, and one that overwrites it (its
// other hard link keeps the file), fail before the old list changes; the
// overwrite because the new list's space is reserved before the copy.
TEST_F(tool_test, an_in_place_run_on_a_disk_too_small_for_the_new_list)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    std::string text;
    for (int i = 0; i < 4300; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "m%05d d%05d\r\n", i, i);
        text += line;
    }
    write_bytes(in, text);
    fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    for (bool linked : {false, true}) {
        std::string list = (disk / "list.txt").string();
        std::string script = "mount -t tmpfs -o size=64k none '" + disk.string() + "' || exit 99; cp '" + in + "' '" +
                             list + "' || exit 99; " +
                             (linked ? "ln '" + list + "' '" + disk.string() + "/twin'; " : "") + "'" + tool + "' '" +
                             list + "' '" + list + "'; status=$?; cmp -s '" + in + "' '" + list +
                             "' && echo whole; ls -A '" + disk.string() + "'; exit $status";
        process_result result = run_in_mount_namespace(script);
        if (result.status == 99 || result.status == 127)
            GTEST_SKIP() << "no mount namespace (needs root and unshare): " << result.err;
        EXPECT_EQ(result.err, "File write error: " + list + "\r\n") << linked;
        EXPECT_EQ(result.status, 255) << linked;
        EXPECT_EQ(result.out, linked ? "whole\nlist.txt\ntwin\n" : "whole\nlist.txt\n") << linked;
    }
}

// In-place runs under strace, which watches their calls or makes one fail.
class traced_run_test : public tool_test {
protected:
    void SetUp() override
    {
        if (runs_emulated())
            GTEST_SKIP() << "strace follows the host's programs only";
        if (run_script("command -v strace").status != 0)
            GTEST_SKIP() << "no strace here";
    }

    // The tool on `in` in place, strace taking `options`. A sanitizer
    // build's leak check cannot run under a tracer.
    process_result traced(const std::string& options)
    {
        return run_script("ASAN_OPTIONS=detect_leaks=0 exec strace -qq " + options + " \"$tool\" '" + in + "' '" + in +
                          "'");
    }

    // The tool with `arguments` in `folder`, strace taking `options`.
    process_result traced(const fs::path& folder, const std::string& options, const std::string& arguments)
    {
        return run_script("cd '" + folder.string() + "' && ASAN_OPTIONS=detect_leaks=0 exec strace -qq " + options +
                          " \"$tool\" " + arguments);
    }

    // Which call of `call` in strace's log is the `nth` whose line holds
    // `match`, counting from 1; 0 where there is none.
    static int nth_call(const std::string& log, const std::string& call, const std::string& match, int nth)
    {
        std::istringstream lines(log);
        int calls = 0;
        int matched = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(call + "(", 0) != 0)
                continue;
            ++calls;
            if (line.find(match) != std::string::npos && ++matched == nth)
                return calls;
        }
        return 0;
    }
};

// The new list reaches the disk before it takes the old one's place, and
// the folder after it: a power cut then finds one of the two whole. A sync
// that fails is a failed write, and leaves the old list.
TEST_F(traced_run_test, an_in_place_run_syncs_before_and_after_the_rename)
{
    write_bytes(in, three_maps);
    std::string log = dir.file("calls");
    process_result result = traced("-o '" + log + "' -e trace=linkat,fsync,renameat,renameat2,rename");
    expect_success(result);
    std::string calls = read_bytes(log);
    fs::remove(log);
    std::vector<std::string> names;
    for (std::size_t at = 0; at < calls.size(); at = calls.find('\n', at) + 1)
        names.push_back(calls.substr(at, calls.find('(', at) - at));
    EXPECT_EQ(names, (std::vector<std::string>{"linkat", "fsync", "renameat", "fsync"})) << calls;
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
}

// A step of a run that fails, made to fail by the tracer at the n-th call
// of its kind whose trace holds `match`, counted in a traced run before it,
// or at every call of its kind where n is 0.
// A failure is the path's message and never a success; the list is old and
// whole, or, where the rename came before the failure or the run took its
// fallback (the copy over the old file), new and whole; nothing is left
// behind, and a file that the run may not write keeps its bytes.
TEST_F(traced_run_test, a_failed_step_of_a_run)
{
    struct row {
        const char* what;
        const char* setup;    // shell commands run first in the folder, which holds in.txt
        const char* command;  // the tool's arguments, in the folder
        const char* call;     // the call made to fail, with `error`
        const char* match;
        int nth;
        const char* error;
        const char* also;     // other faults, strace's options
        const char* message;  // on the error stream, or "" for a success
        bool new_list, replaced;
        std::vector<std::string> left;  // the folder's names afterwards
    };
    const std::vector<std::string> alone = {"in.txt"};
    const std::vector<std::string> twin = {"in.txt", "twin.txt"};
    const char* in_place = "in.txt in.txt";
    const char* write_error = "File write error: in.txt\r\n";
    const char* create_error = "File create error: in.txt\r\n";
    const char* busy = "-e inject=renameat:error=EBUSY:when=1";
    // No way to name an unnamed file (no /proc): a hidden name from the start.
    const char* no_unnamed = "-e inject=access:error=ENOENT:when=1+";
    const char* linked = "ln in.txt twin.txt";
    const char* note = "setfattr -n user.note -v kept in.txt";
    // The folder gives a new file an access ACL: the old list lacks it, or
    // carries the very one that a new file of the tool's mode takes there.
    const char* inherits = "setfacl -d -m u:65534:rw .";
    const char* carries = "setfacl -d -m u:65534:rw . && python3 -c \"import os; fd = os.open('probe', os.O_CREAT | "
                          "os.O_WRONLY, 0o600); os.setxattr('in.txt', 'system.posix_acl_access', os.getxattr(fd, "
                          "'system.posix_acl_access')); os.close(fd); os.remove('probe')\"";
    const row rows[] = {
        // Replaced by rename.
        {"the new file's sync", "", in_place, "fsync", "", 1, "EIO", "", write_error, false, false, alone},
        {"the folder's sync, after the rename", "", in_place, "fsync", "", 2, "EIO", "", write_error, true, true,
         alone},
        {"the new file's name", "", in_place, "linkat", "", 1, "EIO", "", write_error, false, false, alone},
        {"a name taken by another run", "", in_place, "linkat", "", 1, "EEXIST", "", "", true, true, alone},
        {"the rename", "", in_place, "renameat", "", 1, "EPERM", "", write_error, false, false, alone},
        {"the mode", "", in_place, "fchmod", "", 1, "EPERM", "", write_error, false, false, alone},
        {"no unnamed file", "", in_place, "openat", "O_TMPFILE", 1, "EOPNOTSUPP", "", "", true, true, alone},
        {"no file flags on the file system", "", in_place, "ioctl", "", 0, "ENOTTY", "", "", true, true, alone},
        {"no file flags offered", "", in_place, "ioctl", "", 0, "EOPNOTSUPP", "", "", true, true, alone},
        {"a hidden name taken", "", in_place, "openat", ".mapshuffle-", 1, "EEXIST", no_unnamed, "", true, true, alone},
        {"no hidden name", "", in_place, "openat", ".mapshuffle-", 1, "EACCES", no_unnamed, "", true, false, alone},
        // The new file cannot carry what the old one does: the copy over it.
        {"the old file's attribute names", "", in_place, "flistxattr", "", 1, "EIO", "", "", true, false, alone},
        {"the old file's attribute names, read", note, in_place, "flistxattr", "", 2, "EIO", "", "", true, false,
         alone},
        {"an attribute's value", note, in_place, "fgetxattr", "user.note", 1, "EIO", "", "", true, false, alone},
        {"an attribute given", note, in_place, "fsetxattr", "user.note", 1, "EIO", "", "", true, false, alone},
        {"an attribute of the folder's that the list lacks", inherits, in_place, "fremovexattr", "", 1, "EACCES", "",
         "", true, false, alone},
        {"the folder's flags", "", in_place, "ioctl", "FS_IOC_GETFLAGS", 1, "EIO", "", "", true, false, alone},
        {"the old file's flags", "", in_place, "ioctl", "in.txt>, FS_IOC_GETFLAGS", 1, "EIO", "", "", true, false,
         alone},
        {"the file flags given", "chattr +d in.txt", in_place, "ioctl", "FS_IOC_SETFLAGS", 1, "EIO", "", "", true,
         false, alone},
        {"the owner given", "chown 65534:65534 in.txt", in_place, "fchown", "", 1, "EPERM", "", "", true, false, alone},
        // An attribute that the new file carries with the old value, as a
        // label on an SELinux host, which may be neither removed nor set.
        {"an attribute the new file carries already", carries, in_place, "fremovexattr", "", 0, "EACCES",
         "-e inject=fsetxattr:error=EACCES:when=1+", "", true, true, alone},
        // A file mounted on its own: the copy over it.
        {"the rename over a mount", "", in_place, "renameat", "", 1, "EBUSY", "", "", true, false, alone},
        {"the lock before the copy over a mount", "", in_place, "fcntl", "F_WRLCK", 1, "ENOLCK", busy, write_error,
         false, false, alone},
        {"the copy after the rename over a mount", "", in_place, "pwrite64", "", 1, "EIO", busy, write_error, false,
         false, alone},
        // Another hard link: the list staged beside it, or in memory where the
        // folder takes no file, and copied over it.
        {"no staged list beside the list", linked, in_place, "openat", ".mapshuffle-", 1, "EACCES", "", "", true, false,
         twin},
        {"the staged list in memory", linked, in_place, "openat", "\".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY", 1, "EACCES",
         "-e inject=memfd_create:error=EMFILE:when=1", create_error, false, false, twin},
        {"the staged list's sync", linked, in_place, "fsync", ".mapshuffle-", 1, "EIO", "", write_error, false, false,
         twin},
        {"the folder's sync before the copy", linked, in_place, "fsync", "", 2, "EIO", "", write_error, false, false,
         twin},
        {"the lock before the copy", linked, in_place, "fcntl", "F_WRLCK", 1, "ENOLCK", "", create_error, false, false,
         twin},
        {"the space for the copy", linked, in_place, "fallocate", "", 1, "ENOSPC", "", write_error, false, false, twin},
        {"the staged list's size", linked, in_place, "newfstatat", ".mapshuffle-", 1, "EIO", "", write_error, false,
         false, twin},
        {"the staged list's bytes", linked, in_place, "mmap", "MAP_SHARED", 1, "ENOMEM", "", write_error, false, false,
         twin},
        {"the copy", linked, in_place, "pwrite64", "", 1, "EIO", "", write_error, false, false, twin},
        // The input and the other outputs.
        {"the input's lock", "", in_place, "fcntl", "F_RDLCK", 1, "ENOLCK", "", "File open error: in.txt\r\n", false,
         false, alone},
        {"the input's open", "", in_place, "openat", "/proc/self/fd/", 1, "EACCES", "", "File open error: in.txt\r\n",
         false, false, alone},
        // No /proc to open the walk's own descriptor again: the name, which
        // must still hold the file that the walk looked at.
        {"the input's open without /proc", "", in_place, "openat", "/proc/self/fd/", 1, "ENOENT", "", "", true, true,
         alone},
        {"a link on the input's path",
         "ln -s in.txt link.txt",
         "link.txt link.txt",
         "readlinkat",
         "",
         1,
         "EIO",
         "",
         "File open error: link.txt\r\n",
         false,
         false,
         {"in.txt", "link.txt"}},
        {"another output's lock",
         "echo untouched >out.txt",
         "in.txt out.txt",
         "fcntl",
         "F_WRLCK",
         1,
         "ENOLCK",
         "",
         "File create error: out.txt\r\n",
         false,
         false,
         {"in.txt", "out.txt"}},
        {"a new output's lock", "", "in.txt new.txt", "fcntl", "F_WRLCK", 1, "ENOLCK", "",
         "File create error: new.txt\r\n", false, false, alone},
    };
    fs::path folder = dir.path() / "run";
    std::string skipped;
    for (const auto& r : rows) {
        // The folder afresh, the list, then the row's own setup.
        auto prepare = [&] {
            fs::remove_all(folder);
            fs::create_directory(folder);
            write_bytes((folder / "in.txt").string(), three_maps);
            return run_script("cd '" + folder.string() + "' && " + (*r.setup ? r.setup : "true")).status == 0;
        };
        if (!prepare()) {
            skipped += std::string(r.what) + ": its setup needs root, acl, attr and a file system with ACLs; ";
            continue;
        }
        std::string log = dir.file("calls");
        std::string when = "1+";  // every call, for a row whose nth is 0
        if (r.nth > 0) {
            traced(folder, "-y -o '" + log + "' " + r.also, r.command);
            int call = nth_call(read_bytes(log), r.call, r.match, r.nth);
            fs::remove(log);
            EXPECT_GT(call, 0) << r.what << ": no such call";
            if (call == 0)
                continue;
            when = std::to_string(call);
            ASSERT_TRUE(prepare());
        }
        ino_t before = status_of((folder / "in.txt").string()).st_ino;
        process_result result = traced(folder,
                                       "-o /dev/null -e inject=" + std::string(r.call) + ":error=" + r.error +
                                           ":when=" + when + " " + r.also,
                                       r.command);
        if (*r.message)
            expect_failure(result, r.message);
        else
            expect_success(result);
        std::string list = read_bytes((folder / "in.txt").string());
        if (r.new_list)
            EXPECT_EQ(sorted_lines(list), three_lines) << r.what;
        else
            EXPECT_EQ(list, three_maps) << r.what;
        EXPECT_EQ(status_of((folder / "in.txt").string()).st_ino != before, r.replaced) << r.what;
        EXPECT_EQ(entries_of(folder), r.left) << r.what;
        if (fs::exists(folder / "out.txt")) {
            EXPECT_EQ(read_bytes((folder / "out.txt").string()), "untouched\n") << r.what;
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
// A kernel without open file description locks (before 3.15): flock takes
// their place, each lock of the kind the run needs, and none that waits in
// the kernel.
TEST_F(traced_run_test, without_open_file_description_locks_flock_takes_their_place)
{
    write_bytes(in, three_maps);
    fs::create_hard_link(in, dir.file("twin.txt"));  // written over in place, under an exclusive lock
    std::string log = dir.file("calls");
    process_result result = traced("-o '" + log + "' -e trace=flock,fcntl -e inject=fcntl:error=EINVAL:when=1+");
    expect_success(result);
    std::istringstream calls(read_bytes(log));
    fs::remove(log);
    std::vector<std::string> operations;  // each flock's, as strace spells it
    for (std::string line; std::getline(calls, line);) {
        if (line.rfind("flock(", 0) == 0)
            operations.push_back(line.substr(line.find(", ") + 2, line.find(')') - line.find(", ") - 2));
    }
    EXPECT_EQ(operations, (std::vector<std::string>{"LOCK_SH|LOCK_NB", "LOCK_NB|LOCK_UN", "LOCK_EX|LOCK_NB"}));
    EXPECT_EQ(sorted_lines(read_bytes(in)), three_lines);
}

// A copy over the old file that fails once it has begun leaves the old
// list broken: the new one is then kept whole under its hidden name beside
// it, synced before the copy began, and the run fails.
TEST_F(traced_run_test, a_copy_that_breaks_the_old_list_keeps_the_new_one_beside_it)
{
    struct row {
        const char* what;
        const char* setup;
        const char* call;  // made to fail with EIO at its nth call
        int nth;
        const char* also;
    };
    const row rows[] = {
        {"the old file cut to the new list's size", "ln in.txt twin.txt", "ftruncate", 1, ""},
        {"the old file's sync after the copy", "ln in.txt twin.txt", "fsync", 3, ""},
        {"the copy over a file mounted on its own", "", "ftruncate", 1, "-e inject=renameat:error=EBUSY:when=1"},
    };
    fs::path folder = dir.path() / "run";
    for (const auto& r : rows) {
        auto prepare = [&] {
            fs::remove_all(folder);
            fs::create_directory(folder);
            write_bytes((folder / "in.txt").string(), three_maps);
            ASSERT_EQ(run_script("cd '" + folder.string() + "' && " + (*r.setup ? r.setup : "true")).status, 0)
                << r.what;
        };
        prepare();
        std::string log = dir.file("calls");
        traced(folder, "-o '" + log + "' " + r.also, "in.txt in.txt");
        int call = nth_call(read_bytes(log), r.call, "", r.nth);
        fs::remove(log);
        ASSERT_GT(call, 0) << r.what;
        prepare();
        process_result result = traced(folder,
                                       "-o /dev/null -e inject=" + std::string(r.call) +
                                           ":error=EIO:when=" + std::to_string(call) + " " + r.also,
                                       "in.txt in.txt");
        expect_failure(result, "File write error: in.txt\r\n");
        std::vector<std::string> names = entries_of(folder);
        auto staged = std::find_if(names.begin(), names.end(), [](const std::string& name) {
            return std::regex_match(name, std::regex("\\.in\\.txt\\.mapshuffle-[0-9a-f]{16}"));
        });
        ASSERT_NE(staged, names.end()) << r.what << ": no staged list kept";
        std::string new_list = read_bytes((folder / *staged).string());
        EXPECT_EQ(sorted_lines(new_list), three_lines) << r.what;
        std::string list = read_bytes((folder / "in.txt").string());
        EXPECT_NE(list, three_maps) << r.what;
        EXPECT_EQ(list.substr(0, new_list.size()), new_list) << r.what;
    }
}

// A new output whose lock is refused goes again, but not another file that
// took its name meanwhile: the tracer holds the lock's call back half a
// second and refuses it, and the other file is moved in once the new one
// exists.
TEST_F(traced_run_test, a_new_output_whose_lock_fails_goes_but_not_a_file_in_its_place)
{
    write_bytes(in, three_maps);
    for (bool raced : {false, true}) {
        fs::remove(dir.file("new.txt"));
        write_bytes(dir.file("other"), "other\n");
        std::string race = raced ? "(until [ -e new.txt ]; do sleep 0.01; done; mv other new.txt) & " : "";
        process_result r = run_script("cd '" + dir.path().string() + "' || exit 99; " + race +
                                      "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e "
                                      "inject=fcntl:error=ENOLCK:delay_enter=500000:when=3 "
                                      "\"$tool\" in.txt new.txt; status=$?; wait; exit $status");
        expect_failure(r, "File create error: new.txt\r\n");
        EXPECT_EQ(fs::exists(dir.file("new.txt")), raced) << raced;
        if (raced) {
            EXPECT_EQ(read_bytes(dir.file("new.txt")), "other\n");
        }
    }
}
#endif

// Whichever of the three the config path names, it ends with the config
// line alone, the output with the list.
TEST_F(tool_test, a_config_path_equal_to_the_input)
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

// Eight runs at once on one file, each reading whatever the others left:
// each succeeds, and the file is always one whole output of the original
// entries; so too where the file has another hard link, and each run copies
// its list over the file in turn.
TEST_F(tool_test, runs_at_once_in_place_leave_one_whole_list)
{
#ifdef _WIN32
    GTEST_SKIP() << "wine replaces no file that another run holds open, and copies the new list in place instead";
#endif
    if (runs_emulated())
        GTEST_SKIP() << "the emulator can hang when the tests fork from several threads at once";
    std::vector<std::string> want;
    const std::string text = numbered_list(300, &want);
    std::string twin = dir.file("twin.txt");
    for (bool linked : {false, true}) {
        for (int round = 0; round < 20; ++round) {
            write_bytes(in, text);
            if (linked && !fs::exists(twin))
                fs::create_hard_link(in, twin);
            std::vector<process_result> results(8);
            std::vector<std::thread> runs;
            for (auto& result : results)
                runs.emplace_back([&] { result = run({in, in}); });
            for (auto& t : runs)
                t.join();
            for (const auto& r : results)
                expect_success(r);
            EXPECT_EQ(sorted_lines(read_bytes(in)), want) << "round " << round << (linked ? ", linked" : "");
            EXPECT_EQ(entries_of(dir.path()).size(), linked ? 2u : 1u) << "round " << round;
        }
    }
}

TEST_F(tool_test, a_config_path_equal_to_the_output_keeps_only_the_config_line)
{
    write_bytes(in, "a b\n");
    expect_success(run({in, out, out}));
    EXPECT_EQ(read_bytes(out), "set sv_first_map \"a\"\r\n");
}

TEST_F(tool_test, paths_are_taken_as_given)
{
    std::string spaced_in = dir.file("my maps.txt");
    std::string dashed_out = dir.file("-o");
    write_bytes(spaced_in, "a b\n");
    expect_success(run_process(tool, {"my maps.txt", "-o", "--config"}, {dir.path().string(), ""}));
    EXPECT_EQ(read_bytes(dashed_out), "a\t\"b\"\r\n");
    EXPECT_EQ(read_bytes(dir.file("--config")), "set sv_first_map \"a\"\r\n");
    expect_failure(run_process(tool, {"-", "x", "y"}, {dir.path().string(), ""}), "File open error: -\r\n");
}

TEST_F(tool_test, an_unopenable_input_is_reported_before_any_output)
{
    make_untouched({out, cfg});
    for (const std::string& path : {dir.file("missing.txt"), dir.path().string()}) {
        expect_failure(run({path, out, cfg}), "File open error: " + path + "\r\n");
        expect_untouched({out, cfg});
    }
    expect_failure(run({dir.file("missing.txt"), dir.file("new.txt")}),
                   "File open error: " + dir.file("missing.txt") + "\r\n");
    EXPECT_FALSE(fs::exists(dir.file("new.txt")));
}

TEST_F(tool_test, an_invalid_line_rejects_the_whole_file)
{
    write_bytes(in, "a 1\r\nb 2\r\nc\r\nd 4\r\n");
    make_untouched({out, cfg});
    expect_failure(run({in, out, cfg}), "Invalid input file\r\n");
    expect_untouched({out, cfg});
}

TEST_F(tool_test, a_list_without_entries_ends_before_any_file_is_opened)
{
    for (const char* input : {"", "// only comments\r\n\r\nname_alone \r\n",
                              "\x1a"
                              "a b\r\n"}) {
        write_bytes(in, input);
        make_untouched({out, cfg});
        expect_failure(run({in, out, cfg}), "Memory allocation error\r\n");
        expect_untouched({out, cfg});
        fs::remove(out);
        fs::remove(cfg);
        expect_failure(run({in, out, cfg}), "Memory allocation error\r\n");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(cfg));
    }
}

// A failed output is reported with its path. Nothing is written after a
// failed output map list, so the config is left as it was; a config that
// fails comes after the complete output.
TEST_F(tool_test, a_failed_output_is_reported_and_what_came_before_it_is_whole)
{
    struct row {
        const char* what;
        std::string output, config, message;
    };
    const std::string no_folder = dir.file("no/such/folder");
    const row rows[] = {
        {"an output in no folder", no_folder + "/out.txt", cfg, "File create error: " + no_folder + "/out.txt\r\n"},
        {"an output that is a folder", dir.path().string(), cfg, "File create error: " + dir.path().string() + "\r\n"},
        {"a config in no folder", out, no_folder + "/first.cfg", "File create error: " + no_folder + "/first.cfg\r\n"},
        {"an empty config path", out, "", "File create error: \r\n"},
#ifndef _WIN32
        {"an output on a full device", "/dev/full", cfg, "File write error: /dev/full\r\n"},
        {"a config on a full device", out, "/dev/full", "File write error: /dev/full\r\n"},
#endif
    };
    write_bytes(in, three_maps);
    for (const auto& r : rows) {
        fs::remove(out);
        make_untouched({cfg});
        expect_failure(run({in, r.output, r.config}), r.message);
        if (r.output != out)
            expect_untouched({cfg});
        else
            EXPECT_EQ(sorted_lines(read_bytes(out)), three_lines) << r.what;
    }
}

TEST_F(tool_test, a_read_only_output_is_not_created)
{
    write_bytes(in, three_maps);
    make_untouched({out});
    fs::permissions(out, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (std::FILE* probe = std::fopen(out.c_str(), "r+b")) {
        std::fclose(probe);
        fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "this user writes read-only files";
    }
    expect_failure(run({in, out, cfg}), "File create error: " + out + "\r\n");
    fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
    expect_untouched({out});
    EXPECT_FALSE(fs::exists(cfg));
}

TEST_F(tool_test, an_output_held_open_for_writing_elsewhere_is_not_created)
{
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: share modes";
#endif
    write_bytes(in, three_maps);
    std::FILE* other = std::fopen(out.c_str(), "ab");
    ASSERT_NE(other, nullptr);
    expect_failure(run({in, out, cfg}), "File create error: " + out + "\r\n");
    std::fclose(other);
    EXPECT_EQ(read_bytes(out), "");
    EXPECT_FALSE(fs::exists(cfg));
}

TEST_F(tool_test, a_failed_read_is_reported_and_no_output_touched)
{
    // Reading a process's own memory at offset 0 fails with an I/O error.
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: /proc";
#endif
    if (!fs::exists("/proc/self/mem"))
        GTEST_SKIP() << "no /proc here";
    make_untouched({out, cfg});
    expect_failure(run({"/proc/self/mem", out, cfg}), "File read error: /proc/self/mem\r\n");
    expect_untouched({out, cfg});
}

TEST_F(tool_test, shuffles_the_example)
{
    std::string example = read_bytes(MAPSHUFFLE_EXAMPLE);
    expect_success(run({MAPSHUFFLE_EXAMPLE, out, cfg}));
    std::string written = read_bytes(out);
    std::vector<std::string> lines = sorted_lines(written);
    EXPECT_GE(lines.size(), 5u);
    std::string first = written.substr(0, written.find('\t'));
    EXPECT_EQ(read_bytes(cfg), "set sv_first_map \"" + first + "\"\r\n");
    EXPECT_EQ(read_bytes(MAPSHUFFLE_EXAMPLE), example);
}

}  // namespace
