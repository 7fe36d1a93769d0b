// Chains laid out as the reader's arena lays them out, and otherwise.
#pragma once

#include "map_list.hpp"

#include <algorithm>
#include <string>
#include <vector>

// The entries "m1" "d1" to "m<count>" "d<count>", linked newest first through records in
// runs of `run_length`: within a run each entry lies one record below the
// entry before it in the chain, as the reader's arena lays them out, while
// the runs follow one another upwards in memory, so no two touch.
struct laid_out_list {
    std::vector<std::string> names, descriptions;  // in file order
    std::vector<map_entry> records;
    map_entry* head = nullptr;

    laid_out_list(int count, int run_length) : records(static_cast<std::size_t>(count))
    {
        std::vector<map_entry*> chain;  // newest first
        for (int slot = 0; slot < count; ++slot) {
            int run_start = slot / run_length * run_length;
            int length = std::min(run_length, count - run_start);
            chain.push_back(&records[static_cast<std::size_t>(run_start + length - 1 - (slot - run_start))]);
        }
        for (int i = 1; i <= count; ++i) {
            names.push_back("m" + std::to_string(i));
            descriptions.push_back("d" + std::to_string(i));
        }
        for (std::size_t slot = 0; slot < chain.size(); ++slot) {
            std::size_t line = chain.size() - 1 - slot;  // the newest entry is the last line's
            *chain[slot] = {names[line].data(), descriptions[line].data(),
                            slot + 1 < chain.size() ? chain[slot + 1] : nullptr};
        }
        head = chain.empty() ? nullptr : chain.front();
    }
};
