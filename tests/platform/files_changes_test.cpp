// Names that another process changes as a run opens them: the run reads and
// writes only files that it looked at, or fails with every file as it was.
#include "platform/files.hpp"
#include "platform/files_fixture.hpp"
#include "platform/platform.hpp"
#include "platform/test_seams.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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
        const platform::input_file& input = read_input(in);
        platform::replace_step_hook = nullptr;
        EXPECT_EQ(steps, 2) << static_cast<int>(step) << link;  // a first try, and one more
        char bytes[64];
        std::ptrdiff_t got = platform::read(platform::input_handle(input), bytes, sizeof bytes);
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), "other\r\n") << static_cast<int>(step) << link;
        held.reset();
        fs::remove(in);
    }
}

// An output's name that changes between the walk to it and its open or
// creation: the name is looked at anew. A file that appears there, as
// another run's output would, is replaced as any output, and so is a name
// that vanished; another user's link there is not the run's to replace,
// and the run fails at its close with the link and the file it leads to as
// they were.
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
        ASSERT_TRUE(platform::open_output(name.c_str(), other_input(), out)) << static_cast<int>(c);
        platform::replace_step_hook = nullptr;
        EXPECT_TRUE(platform::write_all(out.file, "abc", 3));
        EXPECT_EQ(platform::close_output(out, platform::close_action::commit), c != change::foreign_link)
            << static_cast<int>(c);
        if (c == change::foreign_link) {
            EXPECT_TRUE(fs::is_symlink(name));
        } else {
            EXPECT_EQ(read_bytes(name), "abc") << static_cast<int>(c);
        }
        EXPECT_EQ(read_bytes(victim), "victim\r\n");
        EXPECT_EQ(entries(), (std::set<std::string>{"list.txt", "new.txt", "victim.txt"})) << static_cast<int>(c);
        fs::remove(name);
    }
}

// The folder changes between two steps of a run, by its owner or another
// user whose folder holds it: the run never writes or truncates anything
// but the list, and a change it cannot follow makes it fail with the list
// and the other file as they were.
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
        {"the folder, in another user's, swapped for that user's link once the list is open", step::opened, false,
         false, false, false, true},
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
        // The user whose folder holds the list's, and the list: past it, the
        // run writes only what that user may.
        const uid_t user = r.foreign ? 65534 : 0;
        for (const auto& path : {dir.path(), inner, fs::path(list)}) {
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(path.c_str(), user, user), 0);
            }
        }
        changed = false;
        const platform::input_file& input = read_input(list);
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

// Hides /proc from this process alone, under an empty file system in a
// mount namespace of its own.
bool hide_proc()
{
    platform::forget_root();
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && ::access("/proc/self/fd", F_OK) != 0;
}

// Whether an emulator answers "/" with files of its own, as qemu-user does
// with the emulated system's: the run's root is then the kernel's through
// /proc alone, and without /proc no path from the root leads where it says.
bool root_is_the_emulators()
{
    // Told by what opens, as the walk opens it: qemu-arm answers stat("/")
    // with the kernel's root but opens its own.
    platform::descriptor slash(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    platform::descriptor kernels(::open("/proc/self/root", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat a {};
    struct stat b {};
    return slash && kernels && ::fstat(slash.get(), &a) == 0 && ::fstat(kernels.get(), &b) == 0 &&
           !platform::same_file(a, b);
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
        if (r.hides_proc && root_is_the_emulators()) {
            skipped += std::string(r.what) + ": the emulator's / without /proc; ";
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
            platform::input input = platform::open_input_file(list.c_str());
            platform::replace_step_hook = nullptr;
            std::string outcome = "refused";
            if (input) {
                char bytes[64];
                std::ptrdiff_t got = platform::read(platform::input_handle(*input), bytes, sizeof bytes);
                outcome = "read " + std::string(bytes, static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
                platform::let_go(*input);
                input.reset();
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

}  // namespace
