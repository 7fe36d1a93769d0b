// A round trip through the writer: the entries read from the input are
// written with a seed taken from the input, read back, and must come back as
// the same multiset whenever each entry's written line reads back as one
// line (the grammar's round-trip conditions, and no byte the reader converts).

#include "fuzz_support.hpp"
#include "map_list_reader.hpp"
#include "map_list_writer.hpp"
#include "support/memory_source.hpp"
#include "support/other_input.hpp"
#include "support/test_entries.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using entry_values = std::vector<std::pair<std::string, std::string>>;

bool round_trips(const map_entry& entry)
{
    std::string_view name = entry.name(), description = entry.description();
    constexpr std::string_view converted("\r\n\x1a", 3);
    return !name.empty() && name.find_first_of(" \t") == name.npos && name[0] != '"' && !name.starts_with("//") &&
           description.find('"') == description.npos && name.find_first_of(converted) == name.npos &&
           description.find_first_of(converted) == description.npos &&
           name.size() + description.size() + 4 <= 1023;  // tab, two quotes and the LF in one line read
}

// No double quote and no control byte but the tab.
bool config_line_carries(std::string_view name)
{
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '"' || (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

entry_values values(const map_list& list)
{
    entry_values all;
    for (map_entry entry = newest_entry(list); entry; entry = entry.older())
        all.emplace_back(entry.name(), entry.description());
    std::sort(all.begin(), all.end());
    return all;
}

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t fuzz_seed;
std::optional<std::uint32_t> seed_from_input()
{
    return fuzz_seed;
}

const std::filesystem::path& scratch(const char* what)
{
    static const std::string tag = std::to_string(std::random_device{}());
    static std::filesystem::path paths[2] = {
        std::filesystem::temp_directory_path() / ("mapshuffle-fuzz-" + tag + ".txt"),
        std::filesystem::temp_directory_path() / ("mapshuffle-fuzz-" + tag + ".cfg"),
    };
    return paths[what[0] == 'c'];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::memcpy(&fuzz_seed, data, 4);
    memory_source source{std::string_view(reinterpret_cast<const char*>(data + 4), size - 4)};
    map_list list;
    if (read_map_entries(source.source(), list) != read_status::complete || list.count == 0)
        return 0;
    for (map_entry entry = newest_entry(list); entry; entry = entry.older())
        if (!round_trips(entry))
            return 0;

    const auto& out = scratch("out");
    const auto& cfg = scratch("cfg");
    std::filesystem::remove(cfg);
    write_result result = write_map_files(list, other_input(), out.c_str(), cfg.c_str(), seed_from_input);

    std::string written = slurp(out);
    memory_source again{written};
    map_list back;
    require(read_map_entries(again.source(), back) == read_status::complete);
    require(back.count == list.count);
    require(values(back) == values(list));

    // The config names the first line's map; the list read back is newest
    // first, so that is its last entry. A name that the config line cannot
    // carry leaves no config file.
    map_entry first = newest_entry(back);
    while (first.older())
        first = first.older();
    if (!config_line_carries(first.name())) {
        require(result.status == write_status::create_failed && result.path == cfg.c_str());
        require(!std::filesystem::exists(cfg));
        return 0;
    }
    require(result.status == write_status::complete);
    require(slurp(cfg) == "set sv_first_map \"" + std::string(first.name()) + "\"\r\n");
    return 0;
}
