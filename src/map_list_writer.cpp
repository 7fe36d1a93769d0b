#include "map_list_writer.hpp"

#include "platform/platform.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

slot_picker::slot_picker(std::int32_t count, std::int32_t* tree) : tree_(tree), size_(count), top_(1)
{
    tree_[0] = 0;
    for (std::int32_t i = 1; i <= count; ++i)
        tree_[i] = i & -i;
    while (top_ <= count / 2)
        top_ *= 2;
}

std::int32_t slot_picker::take(std::int32_t j)
{
    // Descend to the last position whose prefix count is at most j: the slot
    // after it is the j-th remaining one.
    std::int32_t pos = 0;
    for (std::int32_t step = top_; step > 0; step /= 2) {
        std::int32_t next = pos + step;
        if (next <= size_ && tree_[next] <= j) {
            pos = next;
            j -= tree_[next];
        }
    }
    for (std::int32_t i = pos + 1; i <= size_; i += i & -i)
        --tree_[i];
    return pos;
}

namespace {

constexpr std::size_t write_buffer_size = std::size_t{256} << 10;

struct free_block {
    void operator()(void* p) const { std::free(p); }
};

// A file written through the writer's buffer; any failed write or close ends
// the run with "File write error", so a full disk is never a success.
class output_file {
public:
    output_file(const char* path, char* buffer) : path_(path), buffer_(buffer)
    {
        if (!platform::create_for_writing(path, file_))
            platform::fail("File create error: %s\n", path);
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

    void close()
    {
        flush();
        if (!platform::close(file_))
            platform::fail("File write error: %s\n", path_);
    }

private:
    void flush()
    {
        write(buffer_, used_);
        used_ = 0;
    }

    void write(const char* bytes, std::size_t size)
    {
        if (!platform::write_all(file_, bytes, size))
            platform::fail("File write error: %s\n", path_);
    }

    const char* path_;
    char* buffer_;
    std::size_t used_ = 0;
    platform::file_handle file_;
};

// One output line, "%s\t\"%s\"\n" in text mode.
void put_map_line(output_file& out, const map_entry& entry)
{
    out.put(entry.name);
    out.put("\t\"", 2);
    out.put(entry.description);
    out.put("\"\r\n", 3);
}

}  // namespace

void write_map_files(const map_entry* head, std::int32_t count, const char* output_path,
                     const char* config_path, std::uint32_t (*seed)())
{
    // Zero slots obtain no table, so an empty list ends here, before any file
    // is opened; malloc(0) may return a block, so that case is explicit.
    // The table and the picker's tree share one block.
    std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
    std::unique_ptr<void, free_block> block(
        slots ? std::malloc(slots * sizeof(const map_entry*) + (slots + 1) * sizeof(std::int32_t)) : nullptr);
    std::unique_ptr<char, free_block> buffer(static_cast<char*>(block ? std::malloc(write_buffer_size) : nullptr));
    if (!block || !buffer)
        platform::fail("Memory allocation error\n");
    auto** table = static_cast<const map_entry**>(block.get());
    auto* tree = reinterpret_cast<std::int32_t*>(table + slots);

    const map_entry* entry = head;
    for (std::size_t k = 0; k < slots; ++k, entry = entry->next)
        table[k] = entry;

    output_file out(output_path, buffer.get());
    shuffle_generator generator{seed()};
    generator.draw();

    slot_picker picker(count, tree);
    const char* first_name = nullptr;
    for (std::int32_t remaining = count; remaining > 0; --remaining) {
        const map_entry& picked = *table[picker.take(generator.draw() % remaining)];
        put_map_line(out, picked);
        if (!first_name)
            first_name = picked.name;
    }
    out.close();

    if (config_path) {
        output_file config(config_path, buffer.get());
        config.put("set sv_first_map \"", 18);
        config.put(first_name);
        config.put("\"\r\n", 3);
        config.close();
    }
}

void write_shuffled_map_list(const map_entry* head, std::int32_t count, const char* output_path,
                             const char* config_path)
{
    write_map_files(head, count, output_path, config_path, platform::clock_seed);
}
