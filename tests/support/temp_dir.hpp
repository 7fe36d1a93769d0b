// A fresh directory per test, removed with everything in it afterwards, and
// byte-exact file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class temp_dir {
public:
    temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir();

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the directory, as a string for the tool.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void write_bytes(const std::string& path, const std::string& bytes);
// The names in `folder`, sorted: what a run left behind there.
std::vector<std::string> entries_of(const std::filesystem::path& folder);
std::string read_bytes(const std::string& path);
