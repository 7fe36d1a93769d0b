// seeded_run SEED IN OUT [CFG]: the tool's run with the seed given instead
// of the clock's, through the same reader and writer, so that builds for
// different systems can be held to the same bytes.
#include "map_list_reader.hpp"
#include "map_list_writer.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

std::uint32_t given_seed;

std::optional<std::uint32_t> seed()
{
    return given_seed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5)
        platform::fail("usage: seeded_run SEED IN OUT [CFG]\n");
    given_seed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    map_list list;
    platform::input input = read_map_list(argv[2], list);
    platform::let_go(*input);
    write_result result = write_map_files(list, *input, argv[3], argc == 5 ? argv[4] : nullptr, seed);
    if (const char* message = failure_message(result.status))
        platform::fail(message, result.path);
    return 0;
}
