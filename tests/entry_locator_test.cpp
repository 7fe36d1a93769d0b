#include "entry_locator.hpp"

#include "support/test_entries.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each slot's line, however the chunks break the list: one entry, many
// chunks in one range of 65536 lines, lists that end at, just before and
// just past a range, and chunks that start anywhere in a range.
TEST(entry_locator, finds_the_line_of_every_slot)
{
    struct row {
        int count;
        std::size_t padding;
    };
    const row rows[] = {{1, 0}, {3000, 1000}, {65536, 0}, {65537, 0}, {131071, 20}, {262145, 60}};
    for (const auto& r : rows) {
        map_list list;
        add_numbered_entries(list, r.count, r.padding);
        std::vector<char> storage(entry_locator::storage_size(list));
        entry_locator locator(list, storage.data());
        int slot = 0;
        for (map_entry e = newest_entry(list); e; e = e.older(), ++slot)
            ASSERT_EQ(entry_locator::line(locator.find(slot)), e.line()) << "slot " << slot << " of " << r.count;
        EXPECT_EQ(slot, r.count);
    }
}

}  // namespace
