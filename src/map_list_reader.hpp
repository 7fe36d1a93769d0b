// The reader: read_map_list, and its core apart from the file it reads and
// the process it ends, so that any byte source can drive it.
#pragma once

#include "map_list.hpp"
#include "platform/files.hpp"

#include <cstddef>

// Reads the map list at `path` into `list`, through `input`, which stays
// open so that an output that names the list may replace it. Returns only
// with the complete list; any failure prints its message and ends the
// process with status 255.
void read_map_list(const char* path, platform::open_input& input, map_list& list);

// Where the reader's bytes come from: `read` behaves as platform::read.
struct byte_source {
    void* context;
    std::ptrdiff_t (*read)(void* context, char* buffer, std::size_t size);
};

enum class read_status { complete, invalid_line, out_of_memory, read_failed };

// Reads map list lines from `source` and adds an entry to `list` for each line
// with a name and a description, taking memory from the list's page source.
// Stops at the first failure.
read_status read_map_entries(byte_source source, map_list& list);

// The message format of a failed read, its %s the input path; none when
// reading completed.
const char* failure_message(read_status status);
