// The tool's own splitting of a command line given as one string.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Blanks (space, tab) separate arguments; double quotes group bytes, blanks
// included, and never become part of an argument, so two adjacent quotes
// give an empty argument; every other byte, a backslash included, is
// ordinary. The first argument is the program as typed.
std::vector<std::string> split_command_line(const char* line);

}  // namespace platform
