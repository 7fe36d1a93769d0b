// Reading the tool's CR LF output back in tests.
#pragma once

#include <string>
#include <vector>

// Lines of a CR LF file, each with its CR LF, sorted: equal for any order of
// the same lines. A last line without CR LF fails the calling test.
std::vector<std::string> sorted_lines(const std::string& text);
