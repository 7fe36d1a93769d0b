// The files of one run of the tool, in a fresh temporary folder.
#pragma once

#include "support/temp_dir.hpp"

#include <string>

struct tool_files {
    temp_dir dir;
    std::string in = dir.file("in.txt");
    std::string out = dir.file("out.txt");
    std::string cfg = dir.file("first.cfg");
    const std::string untouched = "existing content\r\n";  // what a file held before the run
};
