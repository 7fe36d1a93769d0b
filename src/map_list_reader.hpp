// The reader's core, apart from the file it reads and the process it ends, so
// that any byte source can drive it.
#pragma once

#include "map_list.hpp"

#include <cstddef>

// Where the reader's bytes come from: `read` behaves as platform::read.
struct byte_source {
    void* context;
    std::ptrdiff_t (*read)(void* context, char* buffer, std::size_t size);
};

enum class read_status { complete, invalid_line, out_of_memory, read_failed };

// Reads map list lines from `source` and adds an entry to `list` for each line
// with a name and a description. Stops at the first failure.
read_status read_map_entries(byte_source source, map_list& list);
