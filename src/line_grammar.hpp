// The grammar of one map list line: parse_map_line, and the cut and verdict
// in the form the reader takes, with where each value ends.
#pragma once

// Splits `line` in place and judges it. Each slot is set to the start of its
// value inside `line` or left none; true when the line is valid.
bool parse_map_line(char* line, char*& name, char*& description, char*& comment);

// What parse_map_line cuts, with the NUL that ends each value, so that the
// reader need not measure the values again. An end is set when its value is
// cut, so on a valid line every value present has one.
struct map_line_pieces {
    char* name = nullptr;
    char* name_end = nullptr;
    char* description = nullptr;
    char* description_end = nullptr;
    char* comment = nullptr;
};

// The same cut and verdict as parse_map_line; `end` is the NUL that ends
// the line's bytes, as its length is known, and nothing past it is read.
bool cut_map_line(char* line, const char* end, map_line_pieces& pieces);
