#include "support/shuffle_model.hpp"

std::vector<int> shifting_model(int count, std::uint32_t seed)
{
    std::uint32_t state = seed;
    auto draw = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7fff);
    };
    // The table of remaining slots, newest entry first, held in blocks of at
    // most 1024 so that removing a slot shifts only the rest of its block:
    // the same table, at a cost that a long list can afford.
    constexpr int block_size = 1024;
    std::vector<std::vector<int>> table;
    for (int k = 0; k < count; ++k) {
        if (k % block_size == 0)
            table.emplace_back();
        table.back().push_back(count - k);
    }
    draw();
    std::vector<int> order;
    for (int remaining = count; remaining > 0; --remaining) {
        int j = draw() % remaining;
        auto block = table.begin();
        for (; j >= static_cast<int>(block->size()); ++block)
            j -= static_cast<int>(block->size());
        order.push_back((*block)[static_cast<std::size_t>(j)]);
        block->erase(block->begin() + j);
        if (block->empty())
            table.erase(block);
    }
    return order;
}

std::string numbered_lines(const std::vector<int>& order, std::size_t padding)
{
    std::string text;
    for (int i : order)
        text += "m" + std::to_string(i) + "\t\"d" + std::to_string(i) + std::string(padding, 'd') + "\"\r\n";
    return text;
}
