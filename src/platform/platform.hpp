// Everything the tool asks of the operating system but its files, which
// files.hpp opens. Byte strings in, plain integers and truth values out;
// no type of any one system shows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using file_handle = std::intptr_t;

// A handle that names no file.
constexpr file_handle no_handle = -1;

// The list's file as the run holds it from its open to the end of the run:
// what files.hpp opens, reads through and lets go of, and what no caller
// sees into. Each system's files define it.
struct input_file;

// Closes what the input holds.
struct input_file_release {
    void operator()(input_file* input) const noexcept;
};

using input = std::unique_ptr<input_file, input_file_release>;

// Reads up to `size` bytes. Returns the count read, 0 at the end of the file,
// or -1 when the read failed.
std::ptrdiff_t read(file_handle file, char* buffer, std::size_t size);

// The size of what `file` opened, where it is a regular file; none for a
// pipe, a device, or a file whose size cannot be told.
std::optional<std::uint64_t> regular_file_size(file_handle file);

// Writes all `size` bytes; false on any failure.
bool write_all(file_handle file, const char* bytes, std::size_t size);

// Closes the file; false when the system reports a failure (a delayed write
// error, for instance).
bool close(file_handle file);

// A block of `size` bytes in fresh pages straight from the system, on large
// pages where it offers them; none when memory is exhausted.
void* allocate_pages(std::size_t size);

// Gives back a block from allocate_pages with its size.
void release_pages(void* block, std::size_t size);

// Has the system fill in the pages of [start, start + size), page-aligned
// and inside a block from allocate_pages, in one call ahead of their first
// use, where it can. Only a hint: first touches do the same a page at a time.
void prepare_pages(void* start, std::size_t size);

// Writes bytes to the standard error stream, unbuffered and unconverted.
void write_error_stream(const char* bytes, std::size_t size);

[[noreturn]] void exit_process(int status);

// The arguments of the command line, the program first. Where the system
// hands over the command line as one string, the tool splits it by its own
// rules instead of taking the C runtime's `argv`.
std::vector<std::string> command_line(int argc, char** argv);

// The tool's own splitting of a command line given as one string. Blanks
// (space, tab) separate arguments; double quotes group bytes, blanks
// included, and never become part of an argument, so two adjacent quotes
// give an empty argument; every other byte, a backslash included, is
// ordinary. The first argument is the program as typed.
std::vector<std::string> split_command_line(const char* line);

// The full path of the running executable as the system reports it;
// `argument0` serves where the system cannot tell.
std::string executable_path(const char* argument0);

// 64 bits from the system's generator, or from its clock where that fails:
// enough for a name that nobody has taken or can guess ahead.
std::uint64_t random_bits();

// A reading of the local clock.
struct local_time {
    int year;   // in full: 2026
    int month;  // 1 to 12
    int day;    // 1 to 31
    int hour;
    int minute;
    int second;
    int millisecond;
    // Whether summer time was in force: in the hour that the autumn's change
    // repeats, the same clock reading stands for two seconds an hour apart.
    bool summer_time;
};

// A reading of the local clock from the C library's conversion of the time
// to local time, and the millisecond.
inline local_time reading_of(const std::tm& local, int millisecond)
{
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     millisecond,   local.tm_isdst > 0};
}

// The local clock to the millisecond, with the summer time that the C
// library's own conversion to local time reports, so that its `mktime`
// takes the reading back to the same second; none where the system cannot
// tell the time (a clock past what its time type holds).
std::optional<local_time> read_local_clock();

// The one way a run ends in failure: prints `format` with `path` in place of
// its %s, each LF as CR LF, on the standard error stream, then ends the
// process with status 255.
[[noreturn]] void fail(const char* format, const char* path = nullptr);

}  // namespace platform
