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
    runs_[run_count_] = run{INT32_MAX, nullptr};
    int r = 0;
    for (std::int32_t range = 0; count > 0 && range <= (count - 1) >> range_bits; ++range) {
        while (runs_[r + 1].first <= range << range_bits)
            ++r;
        first_run_[range] = static_cast<std::uint8_t>(r);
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
    // The last run that starts at or below the slot. More than one run
    // starts in a range only where the arena's first, small chunks lie.
    const run* r = runs_ + first_run_[slot >> range_bits];
    while (r[1].first <= slot)
        ++r;
    return r->top - (slot - r->first);
}
