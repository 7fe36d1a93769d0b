#include "e2e/support/output_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>

std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end + 2 - start));
    EXPECT_EQ(start, text.size()) << "the last line does not end with CR LF";
    std::sort(lines.begin(), lines.end());
    return lines;
}
