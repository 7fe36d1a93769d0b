// The reader: read_map_list, and its core apart from the file it reads and
// the process it ends, so that any byte source can drive it.
#pragma once

#include "map_list.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>

// Reads the map list at `path` into `list`, and returns its file, still
// open, for the caller to let go of once it is done with it, and to tell an
// output that names the list. Returns only with the complete list; any
// failure prints its message and ends the process with status 255.
platform::input read_map_list(const char* path, map_list& list);

// Where the reader's bytes come from: `read` behaves as platform::read.
struct byte_source {
    void* context;
    std::ptrdiff_t (*read)(void* context, char* buffer, std::size_t size);
};

enum class read_status { complete, invalid_line, out_of_memory, read_failed };

// The most bytes an input may hold: 64 GiB, far above any real list (ten
// million entries take about 760 MB), and read within about a minute, so
// that an endless or sparse input ends as a list larger than memory does
// instead of being read for years.
inline constexpr std::uint64_t input_size_bound = std::uint64_t{1} << 36;

// Reads map list lines from `source` and adds an entry to `list` for each line
// with a name and a description, taking memory from the list's page source.
// Stops at the first failure; a source that gives more than `size_bound`
// bytes is out of memory.
read_status read_map_entries(byte_source source, map_list& list, std::uint64_t size_bound = input_size_bound);

// The message format of a failed read, its %s the input path; none when
// reading completed.
const char* failure_message(read_status status);
