// The map entry, the list the reader builds, and the tool's three operations.
#pragma once

#include <cstddef>
#include <cstdint>

// One accepted map list line.
struct map_entry {
    char* name;         // normalised: '\' made '/', A-Z made lower case
    char* description;  // exactly as read
    map_entry* next;    // the entry of the previous accepted line, or none
};

// Bump allocator that owns every entry and string of one map list, so that
// a list of millions of entries is given back in one step.
class map_arena {
public:
    map_arena() = default;
    map_arena(const map_arena&) = delete;
    map_arena& operator=(const map_arena&) = delete;
    ~map_arena() { release(); }

    // A block of exactly `size` bytes aligned to `align` (a power of two),
    // or none when memory is exhausted.
    void* allocate(std::size_t size, std::size_t align);
    void release();

private:
    struct chunk;
    chunk* chunks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t next_chunk_size_ = 0;
};

// The chain of entries, newest first, with its count. Entries and strings
// come from arenas of their own, so strings pay no alignment padding.
struct map_list {
    map_entry* head = nullptr;
    std::int32_t count = 0;
    map_arena entries;
    map_arena strings;
};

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

// The same cut and verdict as parse_map_line.
bool cut_map_line(char* line, map_line_pieces& pieces);

// Reads the map list at `path` into `list`. Returns only with the complete
// list; any failure prints its message and ends the process with status 255.
void read_map_list(const char* path, map_list& list);

// Gives back every entry and string of `list` and leaves it empty.
void release_map_list(map_list& list);

// Writes the `count` entries from `head` to `output_path` in shuffled order
// and, unless `config_path` is none, the first-map config file. Returns only
// after both files have been written and closed; any failure prints its
// message and ends the process with status 255.
void write_shuffled_map_list(const map_entry* head, std::int32_t count,
                             const char* output_path, const char* config_path);
