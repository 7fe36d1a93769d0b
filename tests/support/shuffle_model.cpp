#include "support/shuffle_model.hpp"

std::vector<int> shifting_model(int count, std::uint32_t seed)
{
    std::uint32_t state = seed;
    auto draw = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7fff);
    };
    std::vector<int> slots;
    for (int k = 0; k < count; ++k)
        slots.push_back(count - k);
    draw();
    std::vector<int> order;
    for (int remaining = count; remaining > 0; --remaining) {
        int j = draw() % remaining;
        order.push_back(slots[static_cast<std::size_t>(j)]);
        slots.erase(slots.begin() + j);
    }
    return order;
}

std::string numbered_lines(const std::vector<int>& order)
{
    std::string text;
    for (int i : order)
        text += "m" + std::to_string(i) + "\t\"d" + std::to_string(i) + "\"\r\n";
    return text;
}
