#include "entry_locator.hpp"

#include "support/laid_out_list.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each slot's entry, however the chain lies: a few runs, 256 and 257 runs,
// and every record a run of its own, where the pointer table takes over;
// runs that start at, just before and just past the locator's ranges of
// 65536 slots, and many runs in one range.
TEST(entry_locator, finds_the_entry_of_every_slot)
{
    struct row {
        int count, run_length;
        bool runs;  // found as runs, without a table
    };
    const row rows[] = {{5000, 1000, true},    {5000, 700, true},   {25600, 100, true},    {25700, 100, false},
                        {3000, 1, false},      {1, 1, true},        {262144, 65536, true}, {262145, 65535, true},
                        {262146, 65537, true}, {200000, 1000, true}};
    for (const auto& r : rows) {
        laid_out_list list(r.count, r.run_length);
        entry_locator locator;
        bool runs = locator.find_runs(list.head, r.count);
        EXPECT_EQ(runs, r.runs) << r.count << " entries in runs of " << r.run_length;
        std::vector<const map_entry*> table(static_cast<std::size_t>(r.count));
        if (!runs)
            locator.use_table(list.head, r.count, table.data());
        const map_entry* entry = list.head;
        for (int slot = 0; slot < r.count; ++slot, entry = entry->next) {
            ASSERT_EQ(locator.at(slot), entry)
                << "slot " << slot << " of " << r.count << " in runs of " << r.run_length;
            if (!runs) {
                EXPECT_EQ(locator.ahead(slot), &table[static_cast<std::size_t>(slot)]);
            } else {
                EXPECT_EQ(locator.ahead(slot), entry);
            }
        }
    }
    EXPECT_EQ(entry_locator::table_size(1000), 1000 * sizeof(const map_entry*));
}

}  // namespace
