// What the path walk's tests share: a folder with a list, a subfolder, a
// link to it and a link to itself, and walks checked against where they end.
#pragma once

#include "platform/path_walk_posix.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Outside any unnamed namespace, so that every file's tests share this one
// class: GoogleTest fails a suite whose tests have fixtures of different types.
class path_walk_test : public ::testing::Test {
protected:
    temp_dir dir;
    const std::filesystem::path top = dir.path();

    void SetUp() override
    {
        write_bytes(path("list.txt"), "list\r\n");
        std::filesystem::create_directory(top / "sub");
        write_bytes(path("sub/inner.txt"), "inner\r\n");
        std::filesystem::create_directory_symlink("sub", top / "sublink");
        std::filesystem::create_symlink("loop", top / "loop");
    }

    std::string path(const std::string& name) const { return (top / name).string(); }

    struct stat status(const std::string& name) const
    {
        struct stat info {};
        EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
        return info;
    }

    // A link at `name` to `target`, made by `user`.
    void link(const std::string& target, const std::string& name, uid_t user = ::geteuid()) const
    {
        std::filesystem::create_symlink(target, top / name);
        EXPECT_EQ(::lchown(path(name).c_str(), user, user), 0) << name;
    }

    // A walk of the relative `name` from `folder` in the test's folder as
    // the working folder, which is put back afterwards.
    platform::walk_end walk_from(const std::string& folder, const char* name) const
    {
        std::filesystem::path saved = std::filesystem::current_path();
        std::filesystem::current_path(top / folder);
        platform::walked at = platform::walk(name);
        platform::walk_end end = at.end;
        std::filesystem::current_path(saved);
        return end;
    }

    // A walk of `name` in the test's folder, which ends as `end`: at the
    // file `leads_to`, or where `leads_to` would be when it found none.
    struct row {
        const char* what;
        std::string name;
        platform::walk_end end;
        std::string leads_to;
    };

    void expect_walks(const std::vector<row>& rows)
    {
        for (const auto& r : rows)
            expect_walk(r.name, r.end, r.leads_to, r.what);
    }

    void expect_walk(const std::string& name, platform::walk_end end, const std::string& leads_to,
                     const std::string& what)
    {
        platform::walked at = platform::walk(path(name).c_str());
        ASSERT_EQ(at.end, end) << what << ": " << name;
        if (end == platform::walk_end::found) {
            EXPECT_TRUE(platform::same_file(at.info, status(leads_to))) << what;
        } else if (end == platform::walk_end::missing) {
            std::filesystem::path expected(leads_to);
            struct stat folder = status(expected.parent_path().string());
            EXPECT_EQ(at.route.back(),
                      (platform::file_place{folder.st_dev, folder.st_ino, expected.filename().string()}))
                << what;
            EXPECT_EQ(at.name, expected.filename().string()) << what;
        }
    }
};
