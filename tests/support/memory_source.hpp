// A byte source over bytes in memory, for driving the reader without a file.
#pragma once

#include "map_list_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Serves `bytes` in pieces of at most `piece` bytes, then reports the end of
// the file. Once `fail_at` bytes have been served, every read fails instead.
struct memory_source {
    static constexpr std::size_t never = static_cast<std::size_t>(-1);

    std::string_view bytes;
    std::size_t piece = never;
    std::size_t fail_at = never;
    std::size_t offset = 0;

    static std::ptrdiff_t read(void* context, char* buffer, std::size_t size)
    {
        auto& self = *static_cast<memory_source*>(context);
        if (self.offset == self.fail_at)
            return -1;
        std::size_t left = std::min(self.bytes.size(), self.fail_at) - self.offset;
        if (left == 0)
            return 0;
        std::size_t n = std::min({size, left, self.piece});
        std::memcpy(buffer, self.bytes.data() + self.offset, n);
        self.offset += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    byte_source source() { return byte_source{this, read}; }
};
