#include "platform/command_line.hpp"

namespace platform {

std::vector<std::string> split_command_line(const char* line)
{
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<std::string> arguments;
    const char* p = line;
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (*p == '\0')
            return arguments;
        std::string argument;
        bool quoted = false;
        for (; *p != '\0' && (quoted || !is_blank(*p)); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                argument += *p;
        }
        arguments.push_back(std::move(argument));
    }
}

}  // namespace platform
