#include "map_list.hpp"

#include "support/counted_pages.hpp"
#include "support/test_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The values of entries that a tab and a quote might be taken to part
// elsewhere: a quoted name holds blanks and a bare one quotes, but neither
// holds both in a row, while a description may hold anything.
TEST(map_list, each_entry_gives_back_its_values_and_its_line)
{
    struct row {
        std::string name, description;
    };
    const std::vector<row> rows = {
        {"a", "b"},
        {"", ""},
        {"a\tb", "c\t\"d"},
        {"a\"b", "\""},
        {"x", "\t\"\t\""},
        {"\xE9\xFF", "\r\x1a"},
        {std::string(1023, 'n'), std::string(1000, 'd')},
    };
    map_list list(counted_pages::source);
    for (const row& r : rows)
        ASSERT_TRUE(add_test_entry(list, r.name, r.description));
    EXPECT_EQ(list.count, static_cast<std::int32_t>(rows.size()));
    std::size_t i = rows.size();
    for (map_entry e = newest_entry(list); e; e = e.older()) {
        ASSERT_GT(i, 0u);
        const row& r = rows[--i];
        EXPECT_EQ(e.name(), r.name) << i;
        EXPECT_EQ(e.description(), r.description) << i;
        EXPECT_EQ(e.line(), r.name + "\t\"" + r.description) << i;
    }
    EXPECT_EQ(i, 0u);
}

// older() leads from the newest entry to the oldest across the arena's
// chunks, each entry once.
TEST(map_list, older_walks_every_entry_newest_first)
{
    counted_pages::reset();
    map_list list(counted_pages::source);
    EXPECT_FALSE(newest_entry(list));
    for (int i = 0; i < 30000; ++i)
        ASSERT_TRUE(add_test_entry(list, "m" + std::to_string(i), std::string(static_cast<std::size_t>(i % 50), 'd')));
    ASSERT_GT(list.lines.chunk_count(), 3);
    int i = 30000;
    for (map_entry e = newest_entry(list); e; e = e.older()) {
        --i;
        ASSERT_EQ(e.name(), "m" + std::to_string(i));
        ASSERT_EQ(e.description().size(), static_cast<std::size_t>(i % 50));
    }
    EXPECT_EQ(i, 0);
}

TEST(map_list, an_entry_that_finds_no_memory_or_no_count_is_not_added)
{
    counted_pages::reset(2);
    map_list list(counted_pages::source);
    ASSERT_TRUE(add_test_entry(list, "a", "b"));
    EXPECT_FALSE(add_test_entry(list, "big", std::string(100000, 'x')));
    EXPECT_EQ(list.count, 1);
    list.count = INT32_MAX;
    EXPECT_FALSE(add_test_entry(list, "c", "d"));
    EXPECT_EQ(list.count, INT32_MAX);
    EXPECT_EQ(newest_entry(list).line(), "a\t\"b");
    EXPECT_FALSE(newest_entry(list).older());
    EXPECT_EQ(counted_pages::requests(), 2);
}

}  // namespace
