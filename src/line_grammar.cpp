#include "map_list.hpp"

#include <cstring>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

char* skip_blanks(char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// Reads p[1] only when p[0] is a slash, so never past the terminator.
bool at_comment(const char* p)
{
    return p[0] == '/' && p[1] == '/';
}

// `p` is just past an opening quote. Cuts the token at its closing quote and
// returns the byte after it, or none when the line ends first.
char* end_quoted(char* p)
{
    p = std::strchr(p, '"');
    if (!p)
        return nullptr;
    *p = '\0';
    return p + 1;
}

// Returns the first blank or the line's terminator after an unquoted token.
char* end_unquoted(char* p)
{
    return p + std::strcspn(p, " \t");
}

}  // namespace

bool parse_map_line(char* line, char*& name, char*& description, char*& comment)
{
    name = description = comment = nullptr;

    char* p = skip_blanks(line);
    if (*p == '\0')
        return true;
    if (at_comment(p)) {
        comment = p;
        return true;
    }

    if (*p == '"') {
        name = p + 1;
        if (!(p = end_quoted(p + 1)))
            return false;
    } else {
        name = p;
        p = end_unquoted(p);
        if (*p == '\0')  // a bare unquoted name must be followed by a blank
            return false;
        *p++ = '\0';
    }

    p = skip_blanks(p);
    if (at_comment(p)) {
        comment = p;
        return false;
    }

    if (*p == '"') {
        description = p + 1;
        if (!(p = end_quoted(p + 1)))
            return false;
    } else if (*p != '\0') {
        description = p;
        p = end_unquoted(p);
        if (*p != '\0')
            *p++ = '\0';
    }

    p = skip_blanks(p);
    if (*p == '\0')
        return true;
    if (at_comment(p)) {
        comment = p;
        return true;
    }
    return false;
}
