#include "line_grammar.hpp"
#include "simd/simd.hpp"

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

// The first of the bytes `a`, `b` and NUL from `p`, which lies at or before
// `end`, the line's terminator: a block at a time, never reading past `end`;
// a call costs less than a library scan on values this short.
char* find_byte(char* p, const char* end, char a, char b)
{
    p = simd::find_in_blocks(p, end, a, b, '\0');
    while (*p != a && *p != b && *p != '\0')
        ++p;
    return p;
}

// `p` is just past an opening quote. Cuts the token at its closing quote and
// returns the byte after it, or none when the line ends first.
char* end_quoted(char* p, const char* end)
{
    p = find_byte(p, end, '"', '"');
    if (*p == '\0')
        return nullptr;
    *p = '\0';
    return p + 1;
}

// Returns the first blank or the line's terminator after an unquoted token.
char* end_unquoted(char* p, const char* end)
{
    return find_byte(p, end, ' ', '\t');
}

}  // namespace

bool parse_map_line(char* line, const char* end, map_line_pieces& pieces)
{
    pieces = map_line_pieces{};

    char* p = skip_blanks(line);
    if (*p == '\0')
        return true;
    if (at_comment(p)) {
        pieces.comment = p;
        return true;
    }

    if (*p == '"') {
        pieces.name = p + 1;
        if (!(p = end_quoted(p + 1, end)))
            return false;
        pieces.name_end = p - 1;
    } else {
        pieces.name = p;
        p = end_unquoted(p, end);
        if (*p == '\0')  // a bare unquoted name must be followed by a blank
            return false;
        pieces.name_end = p;
        *p++ = '\0';
    }

    p = skip_blanks(p);
    if (at_comment(p)) {
        pieces.comment = p;
        return false;
    }

    if (*p == '"') {
        pieces.description = p + 1;
        if (!(p = end_quoted(p + 1, end)))
            return false;
        pieces.description_end = p - 1;
    } else if (*p != '\0') {
        pieces.description = p;
        p = end_unquoted(p, end);
        pieces.description_end = p;
        if (*p != '\0')
            *p++ = '\0';
    }

    p = skip_blanks(p);
    if (*p == '\0')
        return true;
    if (at_comment(p)) {
        pieces.comment = p;
        return true;
    }
    return false;
}
