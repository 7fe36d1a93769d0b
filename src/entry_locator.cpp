#include "entry_locator.hpp"

namespace {

std::uintptr_t address(const map_entry* entry)
{
    return reinterpret_cast<std::uintptr_t>(entry);
}

}  // namespace

std::size_t entry_locator::table_size(std::int32_t count)
{
    // A table of pointers to entries, each the size of a pointer.
    return static_cast<std::size_t>(count) * sizeof(entry_pointer);  // NOLINT(bugprone-sizeof-expression)
}

bool entry_locator::find_runs(const map_entry* head, std::int32_t count)
{
    const map_entry* entry = head;
    for (std::int32_t k = 0; k < count; ++k, entry = entry->next) {
        const run* last = run_count_ ? &runs_[run_count_ - 1] : nullptr;
        if (last &&
            address(entry) + static_cast<std::uintptr_t>(k - last->first) * sizeof(map_entry) == address(last->top))
            continue;
        if (run_count_ == max_runs)
            return false;
        runs_[run_count_++] = run{k, entry};
    }
    return true;
}

void entry_locator::use_table(const map_entry* head, std::int32_t count, void* table)
{
    table_ = static_cast<entry_pointer*>(table);
    const map_entry* entry = head;
    for (std::int32_t k = 0; k < count; ++k, entry = entry->next)
        table_[k] = entry;
}

const void* entry_locator::ahead(std::int32_t slot) const
{
    if (table_)
        return &table_[slot];
    // The last run that starts at or below the slot: a binary search
    // without branches.
    const run* r = runs_;
    for (int n = run_count_; n > 1;) {
        int half = n / 2;
        r = r[half].first <= slot ? r + half : r;
        n -= half;
    }
    return r->top - (slot - r->first);
}
