// What the platform layer does alike on every system: the one way a run
// fails, and the splitting of a command line that a system hands over as
// one string.
#include "platform/platform.hpp"

#include <cstring>

namespace platform {

namespace {

// The error stream is text: every LF goes out as CR LF, on every system,
// whatever the bytes around it (a path's included).
void write_text(std::string& out, const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n')
            out += '\r';
        out += text[i];
    }
}

}  // namespace

void fail(const char* format, const char* path)
{
    std::string message;
    if (const char* field = std::strstr(format, "%s"); field && path) {
        write_text(message, format, static_cast<std::size_t>(field - format));
        write_text(message, path, std::strlen(path));
        write_text(message, field + 2, std::strlen(field + 2));
    } else {
        write_text(message, format, std::strlen(format));
    }
    write_error_stream(message.data(), message.size());
    exit_process(255);
}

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
