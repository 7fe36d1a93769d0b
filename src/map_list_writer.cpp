#include "map_list_writer.hpp"

#include "platform/platform.hpp"
#include "shuffle_seed.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(MAPSHUFFLE_PORTABLE)
#include <emmintrin.h>
#endif

namespace {

// A span of the window's size: 512 words, 64 blocks and 8 groups.
constexpr std::int32_t slots_per_span = slot_picker::window;

std::size_t span_count(std::int32_t count)
{
    return (static_cast<std::size_t>(count) + slots_per_span - 1) / slots_per_span;
}

// One of eight counts of set bits: which holds item j (from 0, counted up
// from the first count), and j's index inside it. That count goes down by
// one, as the item is taken.
struct lane_pick {
    int lane;
    std::int32_t rest;
};

#if defined(__SSE2__) && !defined(MAPSHUFFLE_PORTABLE)
// The eight counts are summed and compared with j in one register, with no
// branch on the data, which would be mispredicted on every other pick. The
// counts are read and written as one 16-byte block, since the next pick reads
// back what this one stores, and the processor forwards a store to a load of
// the same width but not to a wider one.
alignas(16) constexpr std::uint16_t one_hot[8][8] = {
    {1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0},
    {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 1},
};

[[gnu::always_inline]] inline lane_pick take_from(slot_counts& counts, std::int32_t j)
{
    auto* block = reinterpret_cast<__m128i*>(counts.lane);
    __m128i c = _mm_load_si128(block);
    __m128i sums = _mm_add_epi16(c, _mm_slli_si128(c, 2));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));  // lane i: counts 0 to i, at most 32768
    // The lanes whose sum is at most j come first, as the sums only grow.
    __m128i passed = _mm_cmpeq_epi16(_mm_subs_epu16(sums, _mm_set1_epi16(static_cast<short>(j))),
                                     _mm_setzero_si128());
    int lane = std::countr_zero(~static_cast<unsigned>(_mm_movemask_epi8(passed))) / 2;
    alignas(16) std::uint16_t below[8];  // lane i: counts 0 to i - 1
    _mm_store_si128(reinterpret_cast<__m128i*>(below), _mm_slli_si128(sums, 2));
    _mm_store_si128(block, _mm_sub_epi16(c, _mm_load_si128(reinterpret_cast<const __m128i*>(one_hot[lane]))));
    return {lane, j - below[lane]};
}

void count_in(slot_counts& counts, int lane)
{
    auto* block = reinterpret_cast<__m128i*>(counts.lane);
    _mm_store_si128(block, _mm_add_epi16(_mm_load_si128(block),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(one_hot[lane]))));
}
#else
lane_pick take_from(slot_counts& counts, std::int32_t j)
{
    int lane = 0;
    while (j >= counts.lane[lane])
        j -= counts.lane[lane++];
    --counts.lane[lane];
    return {lane, j};
}

void count_in(slot_counts& counts, int lane)
{
    ++counts.lane[lane];
}
#endif

// Bit positions of the set bits of each byte value, lowest first.
struct byte_bits {
    std::uint8_t at[256][8];
    constexpr byte_bits() : at()
    {
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0, n = 0; bit < 8; ++bit)
                if (byte >> bit & 1)
                    at[byte][n++] = static_cast<std::uint8_t>(bit);
    }
};
constexpr byte_bits set_bits;

// Index of the j-th set bit (from 0) of `word`, which has more than j. Bit
// counts are summed per byte in one register, as the baseline instruction
// set has no population count.
int select_bit(std::uint64_t word, int j)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::uint64_t counts = word - ((word >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    std::uint64_t sums = counts * ones;  // byte i: the set bits of bytes 0 to i
    // Each byte's sum is at most 64, so this compares all eight with j + 1
    // at once: the first byte whose sum passes j holds the bit.
    std::uint64_t passed = ((sums | highs) - ones * static_cast<std::uint64_t>(j + 1)) & highs;
    int byte = std::countr_zero(passed) / 8;
    j -= static_cast<int>(((sums << 8) >> (8 * byte)) & 0xff);  // the bytes below
    return 8 * byte + set_bits.at[(word >> (8 * byte)) & 0xff][j];
}

}  // namespace

std::size_t slot_picker::storage_size(std::int32_t count)
{
    // Per span: 512 words of bits, 64 + 8 + 1 blocks of eight counts, and
    // its own count.
    return span_count(count) * (512 * sizeof(std::uint64_t) + 73 * sizeof(slot_counts) + sizeof(std::int32_t));
}

slot_picker::slot_picker(std::int32_t count, void* storage)
    : count_(count), frontier_(0), live_(0)
{
    std::size_t spans = span_count(count);
    std::memset(storage, 0, storage_size(count));
    bits_ = static_cast<std::uint64_t*>(storage);
    word_counts_ = reinterpret_cast<slot_counts*>(bits_ + 512 * spans);
    block_counts_ = word_counts_ + 64 * spans;
    group_counts_ = block_counts_ + 8 * spans;
    span_counts_ = reinterpret_cast<std::int32_t*>(group_counts_ + spans);
    while (frontier_ < count_ && live_ < window) {
        add(frontier_++);
        ++live_;
    }
}

void slot_picker::add(std::int32_t slot)
{
    bits_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    count_in(word_counts_[slot / 512], slot / 64 % 8);
    count_in(block_counts_[slot / 4096], slot / 512 % 8);
    count_in(group_counts_[slot / slots_per_span], slot / 4096 % 8);
    ++span_counts_[slot / slots_per_span];
}

std::int32_t slot_picker::take(std::int32_t j)
{
    // Count down from the top of the window to the span that holds the j-th
    // slot from the bottom, the k-th from the top; then up inside it.
    std::int32_t k = live_ - 1 - j;
    std::int32_t span = (frontier_ - 1) / slots_per_span;
    while (k >= span_counts_[span])
        k -= span_counts_[span--];
    std::int32_t i = span_counts_[span] - 1 - k;
    lane_pick in_span = take_from(group_counts_[span], i);
    std::int32_t group = span * 8 + in_span.lane;
    lane_pick in_group = take_from(block_counts_[group], in_span.rest);
    std::int32_t block = group * 8 + in_group.lane;
    lane_pick in_block = take_from(word_counts_[block], in_group.rest);
    std::int32_t word = block * 8 + in_block.lane;
    int bit = select_bit(bits_[word], in_block.rest);
    bits_[word] &= ~(std::uint64_t{1} << bit);
    --span_counts_[span];
    // The lowest slot above the window takes the place of the one taken.
    if (frontier_ < count_)
        add(frontier_++);
    else
        --live_;
    return word * 64 + bit;
}

namespace {

constexpr std::size_t write_buffer_size = std::size_t{256} << 10;

// A file written through the writer's buffer, closed on every path that
// created it. A failed write stops all writing to the file and is reported
// by close, so that a full disk is never a success.
class output_file {
public:
    explicit output_file(char* buffer) : buffer_(buffer) {}
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    bool create(const char* path) { return platform::create_for_writing(path, file_); }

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

    // One output line, "%s\t\"%s\"\n" in text mode, with a single room
    // check when the line fits in the buffer.
    void put_line(const char* name, const char* description)
    {
        std::size_t name_size = std::strlen(name), description_size = std::strlen(description);
        if (name_size + description_size + 5 > write_buffer_size - used_) {
            put(name, name_size);
            put("\t\"", 2);
            put(description, description_size);
            put("\"\r\n", 3);
            return;
        }
        char* p = buffer_ + used_;
        std::memcpy(p, name, name_size);
        p += name_size;
        *p++ = '\t';
        *p++ = '"';
        std::memcpy(p, description, description_size);
        p += description_size;
        *p++ = '"';
        *p++ = '\r';
        *p++ = '\n';
        used_ = static_cast<std::size_t>(p - buffer_);
    }

    // False when any write or the close itself failed.
    bool close()
    {
        flush();
        return platform::close(file_) && !failed_;
    }

private:
    void flush()
    {
        write(buffer_, used_);
        used_ = 0;
    }

    void write(const char* bytes, std::size_t size)
    {
        failed_ = failed_ || !platform::write_all(file_, bytes, size);
    }

    char* buffer_;
    std::size_t used_ = 0;
    platform::file_handle file_ = 0;
    bool failed_ = false;
};

// Where the entry of each slot lies; slot k holds the k-th entry of the
// chain from its head. The reader's arena lays out the entries of a chunk
// side by side, each one record below the entry before it in the chain, so a
// chain from it is a few runs of adjacent records and a slot's entry is found
// by arithmetic, with no table of a pointer per entry. A chain of scattered
// records gets that table instead.
class entry_locator {
public:
    // Bytes of the table a chain of `count` entries needs at most.
    static std::size_t table_size(std::int32_t count)
    {
        // Rounded up so that the picker after it stays aligned.
        constexpr std::size_t align = alignof(slot_counts);
        return (static_cast<std::size_t>(count) * sizeof(const map_entry*) + align - 1) / align * align;
    }

    // Walks the chain. True when it is a few runs; otherwise the caller
    // provides a table of table_size bytes through use_table.
    bool find_runs(const map_entry* head, std::int32_t count)
    {
        const map_entry* entry = head;
        for (std::int32_t k = 0; k < count; ++k, entry = entry->next) {
            const run* last = run_count_ ? &runs_[run_count_ - 1] : nullptr;
            if (last && address(entry) + static_cast<std::uintptr_t>(k - last->first) * sizeof(map_entry) ==
                            address(last->top))
                continue;
            if (run_count_ == max_runs)
                return false;
            runs_[run_count_++] = run{k, entry};
        }
        return true;
    }

    void use_table(const map_entry* head, std::int32_t count, void* table)
    {
        table_ = static_cast<const map_entry**>(table);
        const map_entry* entry = head;
        for (std::int32_t k = 0; k < count; ++k, entry = entry->next)
            table_[k] = entry;
    }

    // What to prefetch `lag` picks before at() is asked for the slot.
    const void* ahead(std::int32_t slot) const
    {
        return table_ ? static_cast<const void*>(&table_[slot]) : at(slot);
    }

    const map_entry* at(std::int32_t slot) const
    {
        if (table_)
            return table_[slot];
        // The last run that starts at or below the slot: a binary search
        // without branches.
        const run* r = runs_;
        for (int n = run_count_; n > 1;) {
            int half = n / 2;
            r = r[half].first <= slot ? r + half : r;
            n -= half;
        }
        return reinterpret_cast<const map_entry*>(address(r->top) -
                                                  static_cast<std::uintptr_t>(slot - r->first) * sizeof(map_entry));
    }

private:
    static std::uintptr_t address(const map_entry* entry) { return reinterpret_cast<std::uintptr_t>(entry); }

    struct run {
        std::int32_t first;    // its first slot
        const map_entry* top;  // that slot's entry, the run's highest record
    };
    static constexpr int max_runs = 256;  // enough for an arena of 600 million entries
    run runs_[max_runs]{};
    int run_count_ = 0;
    const map_entry** table_ = nullptr;
};

// Picks run ahead of the output: a pick's entry (or its table slot) is
// prefetched at once, the entry `lag` picks later and its strings `lag` picks
// after that, so the line is written from cached memory instead of waiting
// on cache misses in a row; entries are visited in shuffled order.
constexpr std::int32_t lag = 4;
constexpr std::int32_t ring_size = 16;  // a power of two above 3 * lag
static_assert(ring_size > 3 * lag && (ring_size & (ring_size - 1)) == 0);

void prefetch(const void* p)
{
    __builtin_prefetch(p);  // GCC and Clang, the compilers the tool builds with
}

struct pick {
    std::int32_t slot;
    const map_entry* entry;
};

}  // namespace

write_result write_map_files(const map_entry* head, std::int32_t count, const char* output_path,
                             const char* config_path, std::uint32_t (*seed)(), const page_source& pages)
{
    // Zero slots need a block of zero bytes, which is none, so an empty list
    // ends here, before any file is opened. The picker and any table share
    // one block.
    entry_locator locator;
    bool runs = locator.find_runs(head, count);
    std::size_t table_size = runs ? 0 : entry_locator::table_size(count);
    page_block block(pages, table_size + slot_picker::storage_size(count));
    if (!block.start())
        return {write_status::out_of_memory, nullptr};
    page_block buffer(pages, write_buffer_size);
    if (!buffer.start())
        return {write_status::out_of_memory, nullptr};
    if (!runs)
        locator.use_table(head, count, block.start());

    output_file out(static_cast<char*>(buffer.start()));
    if (!out.create(output_path))
        return {write_status::create_failed, output_path};
    shuffle_generator generator{seed()};
    generator.draw();

    slot_picker picker(count, static_cast<char*>(block.start()) + table_size);
    pick ring[ring_size];
    const char* first_name = nullptr;
    // 64-bit steps: the pipeline runs 3 * lag steps past a count that may be
    // as large as INT32_MAX.
    for (std::int64_t i = 0; i < std::int64_t{count} + 3 * lag; ++i) {
        if (i < count) {
            pick& p = ring[i % ring_size];
            // Below the draw's range, the remainder is the draw itself.
            std::int32_t draw = generator.draw(), remaining = count - static_cast<std::int32_t>(i);
            p.slot = picker.take(draw < remaining ? draw : draw % remaining);
            prefetch(locator.ahead(p.slot));
        }
        if (std::int64_t k = i - lag; k >= 0 && k < count) {
            pick& p = ring[k % ring_size];
            p.entry = locator.at(p.slot);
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
        output_file config(static_cast<char*>(buffer.start()));
        if (!config.create(config_path))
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
        break;
    case write_status::out_of_memory:
        return "Memory allocation error\n";
    case write_status::create_failed:
        return "File create error: %s\n";
    case write_status::write_failed:
        return "File write error: %s\n";
    }
    return nullptr;
}

void write_shuffled_map_list(const map_entry* head, std::int32_t count, const char* output_path,
                             const char* config_path)
{
    write_result result = write_map_files(head, count, output_path, config_path,
                                          [] { return shuffle_seed(platform::read_local_clock(), process_zone); });
    if (const char* message = failure_message(result.status))
        platform::fail(message, result.path);
}
