#include "map_list_writer.hpp"

#include "entry_locator.hpp"
#include "platform/platform.hpp"
#include "platform/replace.hpp"
#include "shuffle_order.hpp"
#include "shuffle_seed.hpp"
#include "simd/simd.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t write_buffer_size = std::size_t{256} << 10;

// Copies the string `from` without its NUL to `to` and returns the end of
// the copy, or none when it would reach past `limit`. It measures and copies
// in one pass, 32 bytes at a time, so that names and descriptions of usual
// lengths end in the same step each time and the loop's exit is predicted;
// it stores up to 31 bytes past the copy's end and reads past the NUL, but
// never into the next page, so never into memory that could be missing; the
// sanitizer cannot know that.
[[gnu::no_sanitize_address]] char* copy_string(char* to, const char* from, const char* limit)
{
    using simd::bytes;
    constexpr std::uintptr_t page = 4096;
    constexpr int step = 32;
    for (;; from += step, to += step) {
        if (limit - to < step)
            return nullptr;
        if ((reinterpret_cast<std::uintptr_t>(from) & (page - 1)) > page - step) {
            for (int i = 0; i < step; ++i)
                if ((to[i] = from[i]) == '\0')
                    return to + i;
            continue;
        }
        // Every load before the first store, which might otherwise be taken
        // to change the bytes that the next load reads.
        constexpr std::ptrdiff_t size = bytes::block_size;
        constexpr std::ptrdiff_t count = step / size;
        bytes::block blocks[count];
        for (std::ptrdiff_t i = 0; i < count; ++i)
            blocks[i] = bytes::load(from + size * i);
        std::uint32_t nul = 0;
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            bytes::store(to + size * i, blocks[i]);
            nul |= bytes::bits(bytes::equal(blocks[i], '\0')) << (size * i);
        }
        if (nul)
            return to + std::countr_zero(nul);
    }
}

// A file written through the writer's buffer, closed on every path that
// created it. A failed write stops all writing to the file and is reported
// by close, so that a full disk is never a success, and a replacement of the
// input that failed never takes the old file's place.
class buffered_output {
public:
    explicit buffered_output(char* buffer) : buffer_(buffer) {}
    buffered_output(const buffered_output&) = delete;
    buffered_output& operator=(const buffered_output&) = delete;

    bool create(const char* path, const platform::open_input& input)
    {
        return platform::open_output(path, input, file_);
    }

    void put(const char* bytes, std::size_t size)
    {
        if (size > write_buffer_size - used_) {
            flush();
            if (size > write_buffer_size) {
                write(bytes, size);
                return;
            }
        }
        std::memcpy(buffer_ + used_, bytes, size);
        used_ += size;
    }

    void put(const char* text) { put(text, std::strlen(text)); }

    // One output line, "%s\t\"%s\"\n" in text mode. A line that fits in the
    // buffer is copied in one pass; one that does not fill it up, as the
    // buffer is flushed, goes out in pieces.
    void put_line(const char* name, const char* description)
    {
        const char* limit = buffer_ + write_buffer_size;
        char* p = copy_string(buffer_ + used_, name, limit - 5);
        if (p) {
            *p++ = '\t';
            *p++ = '"';
            p = copy_string(p, description, limit - 3);
        }
        if (!p) {
            put(name);
            put("\t\"", 2);
            put(description);
            put("\"\r\n", 3);
            return;
        }
        *p++ = '"';
        *p++ = '\r';
        *p++ = '\n';
        used_ = static_cast<std::size_t>(p - buffer_);
    }

    // False when any write or the close itself failed.
    bool close()
    {
        flush();
        return platform::close_output(file_, !failed_);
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
    bool failed_ = false;
};

// Picks run ahead of the output: a pick's entry (or its table slot) is
// prefetched at once, the entry `lag` picks later and its strings `lag` picks
// after that, so the line is written from cached memory instead of waiting
// on cache misses in a row; entries are visited in shuffled order.
constexpr std::int64_t lag = 4;         // 64 bits, as the pipeline's steps are
constexpr std::int64_t ring_size = 16;  // a power of two above 3 * lag
static_assert(ring_size > 3 * lag && (ring_size & (ring_size - 1)) == 0);

void prefetch(const void* p)
{
    // GCC and Clang, the compilers the tool builds with. Without temporal
    // locality: each entry and value is read once, and should not push the
    // picker's tables out of the caches.
    __builtin_prefetch(p, 0, 0);
}

struct pick {
    const void* ahead;  // what the locator gave for the slot
    const map_entry* entry;
};

}  // namespace

write_result write_map_files(const map_entry* head, std::int32_t count, const char* output_path,
                             const char* config_path, std::uint32_t (*seed)(), const page_source& pages,
                             const platform::open_input& input)
{
    if (count == 0)  // before any file is opened
        return {write_status::empty_list, nullptr};
    // Any table comes first in the one block, rounded up so that the order's
    // storage after it stays aligned.
    entry_locator locator;
    bool runs = locator.find_runs(head, count);
    constexpr std::size_t align = shuffle_order::storage_alignment;
    std::size_t table_size = runs ? 0 : (entry_locator::table_size(count) + align - 1) / align * align;
    page_block block(pages, table_size + shuffle_order::storage_size(count));
    if (!block.start())
        return {write_status::out_of_memory, nullptr};
    page_block buffer(pages, write_buffer_size);
    if (!buffer.start())
        return {write_status::out_of_memory, nullptr};
    if (!runs)
        locator.use_table(head, count, block.start());

    buffered_output out(static_cast<char*>(buffer.start()));
    if (!out.create(output_path, input))
        return {write_status::create_failed, output_path};
    shuffle_order order(count, seed(), static_cast<char*>(block.start()) + table_size);
    pick ring[ring_size];
    const char* first_name = nullptr;
    // 64-bit steps: the pipeline runs 3 * lag steps past a count that may be
    // as large as INT32_MAX.
    for (std::int64_t i = 0; i < std::int64_t{count} + 3 * lag; ++i) {
        if (i < count) {
            pick& p = ring[i % ring_size];
            p.ahead = locator.ahead(order.next());
            prefetch(p.ahead);
        }
        if (std::int64_t k = i - lag; k >= 0 && k < count) {
            pick& p = ring[k % ring_size];
            p.entry = locator.entry(p.ahead);
            prefetch(p.entry);
        }
        if (std::int64_t k = i - 2 * lag; k >= 0 && k < count) {
            const map_entry* e = ring[k % ring_size].entry;
            prefetch(e->name);
            prefetch(e->description);
        }
        if (std::int64_t k = i - 3 * lag; k >= 0) {
            const map_entry& picked = *ring[k % ring_size].entry;
            out.put_line(picked.name, picked.description);
            if (k == 0)
                first_name = picked.name;
        }
    }
    if (!out.close())
        return {write_status::write_failed, output_path};

    if (config_path) {
        buffered_output config(static_cast<char*>(buffer.start()));
        if (!config.create(config_path, input))
            return {write_status::create_failed, config_path};
        config.put("set sv_first_map \"", 18);
        config.put(first_name);
        config.put("\"\r\n", 3);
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
    case write_status::create_failed:
        return "File create error: %s\n";
    case write_status::write_failed:
        return "File write error: %s\n";
    }
    return nullptr;  // no other value is ever made
}

void write_shuffled_map_list(const map_list& list, const char* output_path, const char* config_path)
{
    write_result result = write_map_files(
        list.head, list.count, output_path, config_path,
        [] { return shuffle_seed(platform::read_local_clock(), process_zone); }, system_pages, list.input);
    if (const char* message = failure_message(result.status))
        platform::fail(message, result.path);
}
