// floor_shuffle IN OUT: the least work any line shuffler does, the anchor
// the tool's speed is measured against. It reads the file whole, indexes
// its LF-ended lines, shuffles the index (Fisher-Yates, xorshift64, a
// multiply-shift range reduction) and writes the lines in that order through
// one 256 KiB buffer. No grammar, no normalising, no fixed order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct line {
    std::uint32_t start;  // 32 bits, as the tool's lists stay below 4 GiB
    std::uint32_t size;   // with its LF
};

std::uint64_t state = 0x9e3779b97f4a7c15ULL;

std::uint64_t next_random()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_shuffle IN OUT\n");
        return 2;
    }
    // The file whole, in one block that nothing clears first.
    std::error_code error;
    auto size = static_cast<std::size_t>(std::filesystem::file_size(argv[1], error));
    std::FILE* in = std::fopen(argv[1], "rb");
    if (error || !in)
        return 1;
    auto text = std::make_unique_for_overwrite<char[]>(size + 1);
    if (std::fread(text.get(), 1, size, in) != size)
        return 1;
    std::fclose(in);

    std::vector<line> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.get(), text.get() + size, '\n')) + 1);
    for (std::size_t start = 0; start < size;) {
        const void* lf = std::memchr(text.get() + start, '\n', size - start);
        std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.get()) + 1 : size;
        lines.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
        start = end;
    }
    for (std::size_t i = lines.size(); i > 1; --i) {
        // The top 32 bits of a draw scaled to [0, i), for i below 2^32.
        auto j = static_cast<std::size_t>(((next_random() >> 32) * i) >> 32);
        std::swap(lines[i - 1], lines[j]);
    }

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return 1;
    constexpr std::size_t buffer_size = std::size_t{256} << 10;
    auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    std::size_t used = 0;
    for (const line& l : lines) {
        if (l.size > buffer_size - used) {
            std::fwrite(buffer.get(), 1, used, out);
            used = 0;
        }
        if (l.size > buffer_size) {
            std::fwrite(text.get() + l.start, 1, l.size, out);
            continue;
        }
        std::memcpy(buffer.get() + used, text.get() + l.start, l.size);
        used += l.size;
    }
    std::fwrite(buffer.get(), 1, used, out);
    return std::fclose(out) == 0 ? 0 : 1;
}
