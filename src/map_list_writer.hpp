// The writer: write_shuffled_map_list, and its parts apart from the clock, so
// that a test can supply the seed.
#pragma once

#include "map_list.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

// Writes the list's entries to `output_path` in shuffled order and, unless
// `config_path` is none, the first-map config file; a path that names
// `input`, the list's file, let go of by now, replaces it whole. Returns only
// after both files have been written and closed; any failure prints its
// message and ends the process with status 255.
void write_shuffled_map_list(const map_list& list, const platform::input_file& input, const char* output_path,
                             const char* config_path);

// An empty list is a failure of its own, which the tool has always reported
// as exhausted memory: it has no entry table to allocate.
enum class write_status { complete, empty_list, out_of_memory, clock_failed, create_failed, write_failed };

struct write_result {
    write_status status;
    const char* path;  // the file that could not be created or written
};

// What write_shuffled_map_list does, with the seed taken from `seed` right
// before the output map list is created (none: the clock cannot be read),
// and memory from `pages`. A first name that the config line cannot
// carry (a double quote, or a control byte other than the tab) fails as a
// config file that cannot be created, before it is opened. Stops at the
// first failure and reports it.
write_result write_map_files(const map_list& list, const platform::input_file& input, const char* output_path,
                             const char* config_path, std::optional<std::uint32_t> (*seed)(),
                             const page_source& pages = system_pages);

// The message format of a failed write, its %s the path of the result; none
// when writing completed.
const char* failure_message(write_status status);
