// The examples of a server's start that the README gives, as files in
// examples/: the README shows each as it is, and each command runs as an
// operator's system would run it, on a master list that stays as it is.
#include "e2e/support/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class server_start : public tool_run {};

const fs::path examples = fs::path(MAPSHUFFLE_EXAMPLE).parent_path();

// `text` without its CRs, each line indented as the README's code blocks are.
std::string as_shown(const std::string& text)
{
    std::istringstream lines(text);
    std::string shown;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        shown += (line.empty() ? "" : "    ") + line + "\n";
    }
    return shown;
}

TEST_F(server_start, the_readme_shows_each_example_as_it_is)
{
    const std::string readme = read_bytes((examples.parent_path() / "README.md").string());
    for (const char* name : {"gameserver.service", "crontab", "start-server.bat", "start-server.ps1"}) {
        const std::string example = read_bytes((examples / name).string());
        ASSERT_FALSE(example.empty()) << name;
        EXPECT_NE(readme.find(as_shown(example)), std::string::npos) << name << " is not in the README as it is";
    }
}

// The lines that the example list gives, sorted: every entry, the name with
// blanks among them written bare.
const std::vector<std::string> example_lines = {
    "ctf_twin_spires\t\"Twin Spires, capture the flag\"\r\n",
    "dm lantern row\t\"Lantern Row market\"\r\n",
    "dm_glasshouse\t\"Glass house, two floors\"\r\n",
    "dm_ironworks\t\"The old ironworks\"\r\n",
    "dm_quarry\t\"Quarry at dusk\"\r\n",
    "dm_tidewater\t\"Tidewater\"\r\n",
    "maps/saltmarsh\t\"Saltmarsh flats\"\r\n",
};

#ifndef _WIN32
// The line of `name` in examples/ that starts with `start`, from there on.
std::string example_line(const char* name, const std::string& start)
{
    std::istringstream lines(read_bytes((examples / name).string()));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            return line.substr(start.size());
    ADD_FAILURE() << "no line " << start << " in " << name;
    return "";
}

// `command` with the tool's installed path and the server's folder made the
// built tool's and `folder`.
std::string here(std::string command, const std::string& folder)
{
    for (auto [from, to] : {std::pair<std::string, std::string>{"/usr/bin/mapshuffle", "\"$tool\""},
                            std::pair<std::string, std::string>{"/srv/game", "'" + folder + "'"}})
        for (std::size_t at; (at = command.find(from)) != std::string::npos;)
            command.replace(at, from.size(), to);
    return command;
}

// The service's ExecStartPre= line, run in its WorkingDirectory as systemd
// runs it, and the crontab's command as cron's shell runs it: each start
// shuffles the master list again, and leaves it as it is; a master list
// that cannot be read fails with its message, and leaves the last shuffle.
TEST_F(server_start, the_service_and_the_crontab_shuffle_the_master_list_at_each_start)
{
    if (runs_emulated())
        GTEST_SKIP() << "the script starts the tool itself";
    const std::string folder = dir.path().string();
    const std::string master = dir.file("maps.master.txt");
    const std::string maps = dir.file("maps.txt");
    const std::string first = dir.file("first_map.cfg");
    struct row {
        const char* what;
        std::string command;
    };
    const row rows[] = {
        {"the service", "cd '" + folder + "' && " + here(example_line("gameserver.service", "ExecStartPre="), folder)},
        {"the crontab", here(example_line("crontab", "30 5 * * * "), folder)},
    };
    for (const auto& r : rows) {
        const std::string example = read_bytes(MAPSHUFFLE_EXAMPLE);
        write_bytes(master, example);
        for (int start = 1; start <= 2; ++start) {
            process_result run = run_script(r.command + "; echo \"status $?\"");
            EXPECT_EQ(run.out, "status 0\n") << r.what << ", start " << start;
            EXPECT_EQ(run.err, "") << r.what << ", start " << start;
            const std::string written = read_bytes(maps);
            EXPECT_EQ(sorted_lines(written), example_lines) << r.what << ", start " << start;
            EXPECT_EQ(read_bytes(first), "set sv_first_map \"" + written.substr(0, written.find('\t')) + "\"\r\n")
                << r.what;
            EXPECT_EQ(read_bytes(master), example) << r.what << ": the master list changed";
        }
        const std::string last = read_bytes(maps);
        const std::string last_first = read_bytes(first);
        write_bytes(master, "\"dm unclosed Unclosed\r\n");
        process_result run = run_script(r.command + "; echo \"status $?\"");
        EXPECT_EQ(run.out, "status 255\n") << r.what;
        EXPECT_EQ(run.err, "Invalid input file\r\n") << r.what;
        EXPECT_EQ(read_bytes(maps), last) << r.what;
        EXPECT_EQ(read_bytes(first), last_first) << r.what;
    }
}

// Why the README keeps a master list apart: the new list holds a name with
// blanks bare, which a second run in place cannot read, and leaves as it
// is; a list whose names hold no blank shuffles in place at every start.
TEST_F(server_start, in_place_a_name_with_blanks_fails_the_second_start_and_a_list_without_one_does_not)
{
    const std::string example = read_bytes(MAPSHUFFLE_EXAMPLE);
    write_bytes(in, example);
    expect_success(run({in, in, cfg}));
    const std::string shuffled = read_bytes(in);
    EXPECT_EQ(sorted_lines(shuffled), example_lines);
    expect_failure(run({in, in, cfg}), "Invalid input file\r\n");
    EXPECT_EQ(read_bytes(in), shuffled);

    write_bytes(in, "// three maps\r\ndm_a \"Map A\"\r\nDM_B b // second\r\nctf_c \"Map C\"\r\n");
    const std::vector<std::string> lines = {"ctf_c\t\"Map C\"\r\n", "dm_a\t\"Map A\"\r\n", "dm_b\t\"b\"\r\n"};
    for (int start = 1; start <= 3; ++start) {
        expect_success(run({in, in, cfg}));
        EXPECT_EQ(sorted_lines(read_bytes(in)), lines) << start;
    }
}
#endif

}  // namespace
