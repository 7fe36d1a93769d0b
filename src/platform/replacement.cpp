#include "platform/replacement.hpp"

#include "platform/test_seams.hpp"

namespace platform {

namespace {

constexpr std::size_t longest_name = 255;
constexpr std::size_t digits = 16;
const std::string tail = ".mapshuffle-";

// ".NAME.mapshuffle-", the name cut so that `ending` more bytes fit.
std::string hidden_start(const std::string& name, std::size_t ending)
{
    return "." + name.substr(0, longest_name - 1 - tail.size() - ending) + tail;
}

}  // namespace

std::string hidden_name(const std::string& name)
{
    std::uint64_t random = random_bits();
    std::string hidden = hidden_start(name, digits);
    for (std::size_t i = 0; i < digits; ++i)
        hidden += "0123456789abcdef"[(random >> (4 * i)) & 15];
    return hidden;
}

std::string lock_name(const std::string& name)
{
    const std::string ending = "lock";
    return hidden_start(name, ending.size()) + ending;
}

void (*replace_step_hook)(replace_step step) = nullptr;

bool close_output(output_file& out, close_action action)
{
    if (!out.replacing)
        return close(out.file) && action == close_action::commit;
    if (action == close_action::commit)
        return commit_replacement(out);
    abort_replacement(out);
    return false;
}

}  // namespace platform
