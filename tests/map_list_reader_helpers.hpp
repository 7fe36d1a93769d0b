// What the reader's tests share: a read of bytes in memory, and the status
// and the list it gave, shown as text to compare.
#pragma once

#include "map_list_reader.hpp"

#include "support/counted_pages.hpp"
#include "support/memory_source.hpp"
#include "support/test_entries.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// The list as "name|description" per entry, head first (the newest entry).
inline std::string show(const map_list& list)
{
    std::string text;
    int walked = 0;
    for (map_entry e = newest_entry(list); e; e = e.older(), ++walked)
        text += std::string(e.name()) + "|" + std::string(e.description()) + ";";
    EXPECT_EQ(walked, list.count);
    return text;
}

inline const char* show(read_status status)
{
    const char* const names[] = {"complete", "invalid_line", "out_of_memory", "read_failed"};
    return names[static_cast<int>(status)];
}

inline std::string read(const std::string& bytes, std::size_t piece = memory_source::never,
                        std::size_t fail_at = memory_source::never)
{
    memory_source source{bytes, piece, fail_at};
    map_list list(counted_pages::source);
    read_status status = read_map_entries(byte_source{&source, memory_source::read}, list);
    return std::string(show(status)) + " " + show(list);
}
