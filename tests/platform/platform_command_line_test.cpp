#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(split_command_line, follows_the_tools_rules)
{
    struct row {
        const char* what;
        const char* line;
        std::vector<std::string> arguments;
    };
    const row rows[] = {
        {"plain", "mapshuffle in.txt out.txt", {"mapshuffle", "in.txt", "out.txt"}},
        {"quoted path with blanks", "ms \"C:\\my maps\\in.txt\" out.txt", {"ms", "C:\\my maps\\in.txt", "out.txt"}},
        {"trailing backslash inside quotes", "ms \"C:\\maps\\\" out.txt", {"ms", "C:\\maps\\", "out.txt"}},
        {"backslashes before a quote are ordinary", "ms a\\\\\"b c\"", {"ms", "a\\\\b c"}},
        {"empty argument", "ms in.txt out.txt \"\"", {"ms", "in.txt", "out.txt", ""}},
        {"two empty arguments", "ms \"\" \"\"", {"ms", "", ""}},
        {"tabs separate", "ms\tin.txt\t\tout.txt", {"ms", "in.txt", "out.txt"}},
        {"quotes inside an argument join its pieces", "ms a\"b c\"d", {"ms", "ab cd"}},
        {"quoted program path", "\"C:\\Program Files\\ms.exe\" a b", {"C:\\Program Files\\ms.exe", "a", "b"}},
        {"unclosed quote runs to the end", "ms \"a b", {"ms", "a b"}},
        {"leading and trailing blanks", "  ms  a  ", {"ms", "a"}},
        {"a quote pair next to text", "ms \"\"x", {"ms", "x"}},
        {"high bytes pass unchanged", "ms \xE9t\xE9.txt", {"ms", "\xE9t\xE9.txt"}},
        {"empty line", "", {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(platform::split_command_line(r.line), r.arguments) << r.what;
}

}  // namespace
