// The grammar of one map list line: parse_map_line, which cuts the line in
// place, judges it, and says where each value ends.
#pragma once

// Where parse_map_line cut a line, with the NUL that ends each value, so
// that the reader need not measure the values again. An end is set when its
// value is cut, so on a valid line every value present has one. The comment
// is where the comment marker begins.
struct map_line_pieces {
    char* name = nullptr;
    char* name_end = nullptr;
    char* description = nullptr;
    char* description_end = nullptr;
    char* comment = nullptr;
};

// Splits `line` in place and judges it: true when the line is valid. Each
// piece is set to the start of its value inside `line` or left none. `end`
// is the NUL that ends the line's bytes, as the reader knows their length,
// and nothing past it is read.
bool parse_map_line(char* line, const char* end, map_line_pieces& pieces);
