#include "platform/hidden_name.hpp"

#include "platform/platform.hpp"

namespace platform {

std::string hidden_name(const std::string& name)
{
    constexpr std::size_t longest_name = 255;
    constexpr std::size_t digits = 16;
    const std::string tail = ".mapshuffle-";
    std::uint64_t random = random_bits();
    std::string hidden = "." + name.substr(0, longest_name - 1 - tail.size() - digits) + tail;
    for (std::size_t i = 0; i < digits; ++i)
        hidden += "0123456789abcdef"[(random >> (4 * i)) & 15];
    return hidden;
}

}  // namespace platform
