// A byte source over bytes in memory, for driving the reader without a file.
#pragma once

#include "map_list_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Serves `bytes` in pieces of at most `piece` bytes, then fails every read
// if `fail_at_end` is set, or reports the end of the file.
struct memory_source {
    std::string_view bytes;
    std::size_t piece = static_cast<std::size_t>(-1);
    bool fail_at_end = false;
    std::size_t offset = 0;

    static std::ptrdiff_t read(void* context, char* buffer, std::size_t size)
    {
        auto& self = *static_cast<memory_source*>(context);
        std::size_t left = self.bytes.size() - self.offset;
        if (left == 0)
            return self.fail_at_end ? -1 : 0;
        std::size_t n = std::min({size, left, self.piece});
        std::memcpy(buffer, self.bytes.data() + self.offset, n);
        self.offset += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    byte_source source() { return byte_source{this, read}; }
};
