// The map entry, the list the reader builds, and the tool's three operations.
#pragma once

#include "map_arena.hpp"
#include "platform/platform.hpp"
#include "platform/replace.hpp"

#include <cstddef>
#include <cstdint>

// One accepted map list line.
struct map_entry {
    char* name;         // normalised: '\' made '/', A-Z made lower case
    char* description;  // exactly as read
    map_entry* next;    // the entry of the previous accepted line, or none
};

// The chain of entries, newest first, with its count. Entries and strings
// come from arenas of their own, so strings pay no alignment padding.
struct map_list {
    explicit map_list(const page_source& source = system_pages) : pages(&source), entries(source), strings(source) {}

    const page_source* pages;  // also of the reader's own buffer
    map_entry* head = nullptr;
    std::int32_t count = 0;
    platform::open_input input;  // the file read, open until the process ends
    map_arena entries;
    map_arena strings;
};

// Splits `line` in place and judges it. Each slot is set to the start of its
// value inside `line` or left none; true when the line is valid.
bool parse_map_line(char* line, char*& name, char*& description, char*& comment);

// Reads the map list at `path` into `list`. Returns only with the complete
// list; any failure prints its message and ends the process with status 255.
void read_map_list(const char* path, map_list& list);

// Writes the list's entries to `output_path` in shuffled order and, unless
// `config_path` is none, the first-map config file; a path that names the
// list's input replaces it whole. Returns only after both files have been
// written and closed; any failure prints its message and ends the process
// with status 255.
void write_shuffled_map_list(const map_list& list, const char* output_path, const char* config_path);
