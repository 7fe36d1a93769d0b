#include "map_list_writer.hpp"

#include "entry_locator.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shuffle_order.hpp"
#include "shuffle_seed.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// Every write but a file's last is of exactly this many bytes, at an offset
// that is a multiple of it, so that no write begins or ends inside a page:
// the bytes of a line that crosses the buffer's end go over to the next.
constexpr std::size_t write_buffer_size = std::size_t{256} << 10;

// Past the buffer's end: room for the part of a line that crosses it, and
// for the last step of its copy. A longer line, which no list read from a
// file holds, is copied a piece at a time.
constexpr std::size_t line_room = 4096;

// A line is copied in steps of 16 bytes, each a copy of fixed size, which
// the compiler makes one vector move where the processor has one.
constexpr std::size_t line_step = 16;

// A file written through the writer's buffer. A failed write stops all
// writing to the file and is reported by close, so that a full disk is never
// a success, and a replacement of the input that failed never takes the old
// file's place; one that goes out of scope unclosed is aborted, and leaves
// the old file as it was.
class buffered_output {
public:
    explicit buffered_output(char* buffer) : buffer_(buffer) {}
    buffered_output(const buffered_output&) = delete;
    buffered_output& operator=(const buffered_output&) = delete;
    ~buffered_output()
    {
        if (open_)
            platform::close_output(file_, platform::close_action::abort);
    }

    bool create(const char* path, const platform::input_file& input)
    {
        open_ = platform::open_output(path, input, file_);
        return open_;
    }

    void put(const char* bytes, std::size_t size)
    {
        while (size > 0) {
            std::size_t step = std::min(size, write_buffer_size - used_);
            std::memcpy(buffer_ + used_, bytes, step);
            used_ += step;
            bytes += step;
            size -= step;
            if (used_ == write_buffer_size)
                flush();
        }
    }

    void put(std::string_view text) { put(text.data(), text.size()); }

    // One output line, "%s\t\"%s\"\n" in text mode, from an entry's line,
    // which holds all of it up to the closing quote. The line is copied 16
    // bytes at a time, the last step reading and storing past its end: the
    // arena's spare bytes lie there, and the buffer's room past its end. A
    // line that crosses the buffer's end fills it, and its rest moves to the
    // start once the buffer is written.
    void put_line(std::string_view line)
    {
        constexpr std::string_view end = "\"\r\n";
        static_assert(line_step <= map_arena::spare);
        if (line.size() + line_step + end.size() > line_room) {
            put(line);
            put(end);
            return;
        }
        char* p = buffer_ + used_;
        for (std::size_t at = 0; at < line.size(); at += line_step)
            std::memcpy(p + at, line.data() + at, line_step);
        std::memcpy(p + line.size(), end.data(), end.size());
        used_ += line.size() + end.size();
        if (used_ >= write_buffer_size) {
            write(buffer_, write_buffer_size);
            used_ -= write_buffer_size;
            std::memcpy(buffer_, buffer_ + write_buffer_size, used_);  // less than the room, so apart
        }
    }

    // False when any write or the close itself failed.
    bool close()
    {
        flush();
        open_ = false;
        return platform::close_output(file_, failed_ ? platform::close_action::abort : platform::close_action::commit);
    }

private:
    void flush()
    {
        write(buffer_, used_);
        used_ = 0;
    }

    void write(const char* bytes, std::size_t size)
    {
        failed_ = failed_ || !platform::write_all(file_.file, bytes, size);
    }

    char* buffer_;
    std::size_t used_ = 0;
    platform::output_file file_;
    bool open_ = false;
    bool failed_ = false;
};

// Picks run ahead of the output: a pick's offsets are prefetched at once,
// and its line `lag` picks later, so the line is written from cached memory
// instead of waiting on cache misses in a row; lines are visited in shuffled
// order.
constexpr std::int64_t lag = 6;         // 64 bits, as the pipeline's steps are
constexpr std::int64_t ring_size = 16;  // a power of two above 2 * lag
static_assert(ring_size > 2 * lag && (ring_size & (ring_size - 1)) == 0);

void prefetch(const void* p)
{
    // GCC and Clang, the compilers the tool builds with. Without temporal
    // locality: each line is read once, and should not push the picker's
    // tables out of the caches.
    __builtin_prefetch(p, 0, 0);
}

struct pick {
    entry_locator::place place;
    std::string_view line;
};

// Whether the config line can carry the name as it is. A double quote would
// end the quoted value, and the rest of the line would run as commands of
// the server's console; a control byte, a CR or LF among them, would end the
// line or the command. A tab is a blank like a space, and bytes 0x80-0xFF
// pass, as no character set is assumed.
bool config_line_carries(std::string_view name)
{
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '"' || (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

}  // namespace

write_result write_map_files(const map_list& list, const platform::input_file& input, const char* output_path,
                             const char* config_path, std::optional<std::uint32_t> (*seed)(), const page_source& pages)
{
    std::int32_t count = list.count;
    if (count == 0)  // before any file is opened
        return {write_status::empty_list, nullptr};
    // The locator's tables first in the one block, rounded up so that the
    // order's storage after them stays aligned.
    constexpr std::size_t align = shuffle_order::storage_alignment;
    static_assert(align % entry_locator::storage_alignment == 0);
    std::size_t tables_size = (entry_locator::storage_size(list) + align - 1) / align * align;
    page_block block(pages, tables_size + shuffle_order::storage_size(count));
    if (!block.start())
        return {write_status::out_of_memory, nullptr};
    page_block buffer(pages, write_buffer_size + line_room);
    if (!buffer.start())
        return {write_status::out_of_memory, nullptr};
    entry_locator locator(list, block.start());

    // Read before the output is opened, so that a clock that cannot tell the
    // time leaves every file as it was.
    std::optional<std::uint32_t> seeded = seed();
    if (!seeded)
        return {write_status::clock_failed, nullptr};
    buffered_output out(static_cast<char*>(buffer.start()));
    if (!out.create(output_path, input))
        return {write_status::create_failed, output_path};
    shuffle_order order(count, *seeded, static_cast<char*>(block.start()) + tables_size);
    pick ring[ring_size];
    std::string_view first_name;
    // 64-bit steps: the pipeline runs 2 * lag steps past a count that may be
    // as large as INT32_MAX.
    for (std::int64_t i = 0; i < std::int64_t{count} + 2 * lag; ++i) {
        if (i < count) {
            pick& p = ring[i % ring_size];
            p.place = locator.find(order.next());
            // The line's offset and the next, which ends it.
            prefetch(p.place.offset);
            prefetch(p.place.offset - 1);
        }
        if (std::int64_t k = i - lag; k >= 0 && k < count) {
            pick& p = ring[k % ring_size];
            p.line = entry_locator::line(p.place);
            // From its start to the end of its last step.
            std::size_t copied = (p.line.size() + line_step - 1) / line_step * line_step;
            prefetch(p.line.data());
            prefetch(p.line.data() + copied - 1);
        }
        if (std::int64_t k = i - 2 * lag; k >= 0) {
            std::string_view line = ring[k % ring_size].line;
            out.put_line(line);
            if (k == 0)
                first_name = entry_name(line);
        }
    }
    if (!out.close())
        return {write_status::write_failed, output_path};

    if (config_path) {
        // Refused as a config file that cannot be created, and before it is
        // opened, so that it stays as it was.
        if (!config_line_carries(first_name))
            return {write_status::create_failed, config_path};
        buffered_output config(static_cast<char*>(buffer.start()));
        if (!config.create(config_path, input))
            return {write_status::create_failed, config_path};
        config.put("set sv_first_map \"");
        config.put(first_name);
        config.put("\"\r\n");
        if (!config.close())
            return {write_status::write_failed, config_path};
    }
    return {write_status::complete, nullptr};
}

const char* failure_message(write_status status)
{
    switch (status) {
    case write_status::complete:
        return nullptr;
    case write_status::empty_list:
    case write_status::out_of_memory:
        return "Memory allocation error\n";
    case write_status::clock_failed:
        return "Clock read error\n";
    case write_status::create_failed:
        return "File create error: %s\n";
    case write_status::write_failed:
        return "File write error: %s\n";
    }
    return nullptr;  // no other value is ever made
}

void write_shuffled_map_list(const map_list& list, const platform::input_file& input, const char* output_path,
                             const char* config_path)
{
    write_result result = write_map_files(list, input, output_path, config_path, []() -> std::optional<std::uint32_t> {
        std::optional<platform::local_time> now = platform::read_local_clock();
        if (!now)
            return std::nullopt;
        return shuffle_seed(*now, process_zone);
    });
    if (const char* message = failure_message(result.status))
        platform::fail(message, result.path);
}
