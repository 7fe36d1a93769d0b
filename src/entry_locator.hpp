// Where the entry of each slot lies: slot k holds the k-th entry of the
// chain from its head. A chain from the reader's arena is a few runs of
// records side by side (the arena's contract says how they lie), so a
// slot's entry is found by arithmetic, with no table of a pointer per entry;
// a chain of scattered records gets that table instead.
#pragma once

#include "map_list.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>

class entry_locator {
public:
    // Bytes of the table a chain of `count` entries needs.
    static std::size_t table_size(std::int32_t count);

    // Walks the chain. True when it is a few runs; otherwise the caller
    // provides a table of table_size bytes through use_table.
    bool find_runs(const map_entry* head, std::int32_t count);

    void use_table(const map_entry* head, std::int32_t count, void* table);

    // What to prefetch some picks before the slot's entry is needed: the
    // entry itself, or its place in the table.
    [[nodiscard]] const void* ahead(std::int32_t slot) const;

    // The entry that ahead() led to, found without searching again.
    [[nodiscard]] const map_entry* entry(const void* ahead) const
    {
        return table_ ? *static_cast<const entry_pointer*>(ahead) : static_cast<const map_entry*>(ahead);
    }

    [[nodiscard]] const map_entry* at(std::int32_t slot) const { return entry(ahead(slot)); }

private:
    using entry_pointer = const map_entry*;
    struct run {
        std::int32_t first;    // its first slot
        const map_entry* top;  // that slot's entry, the run's highest record
    };
    static constexpr int max_runs = 256;  // enough for an arena of 600 million entries
    // Slots in ranges of 65536: for each range, the last run that starts at
    // or below its first slot, so that a slot's run is found in a step or two.
    static constexpr int range_bits = 16;
    static constexpr int max_ranges = (INT32_MAX >> range_bits) + 1;
    run runs_[max_runs + 1]{};  // and one that starts past every slot
    std::uint8_t first_run_[max_ranges]{};
    int run_count_ = 0;
    entry_pointer* table_ = nullptr;
};
