// The map entry and the list the reader builds, which the reader fills and
// the writer reads.
#pragma once

#include "map_arena.hpp"
#include "platform/platform.hpp"
#include "platform/replace.hpp"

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
