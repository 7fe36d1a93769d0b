// mapshuffle: writes the entries of a map list in clock-seeded random order,
// and optionally a config file naming the map written first.
#include "map_list_reader.hpp"
#include "map_list_writer.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args = platform::command_line(argc, argv);
    if (args.size() < 3 || args.size() > 4) {
        std::string self = platform::executable_path(args.empty() ? "" : args[0].c_str());
        platform::fail("Invalid number of arguments\n\nUsage:\n  %s <maplist in> <maplist out> [cfg out]\n",
                       self.c_str());
    }

    map_list list;
    platform::input input = read_map_list(args[1].c_str(), list);
    // Read in full: the run lets go of the list before it opens any output,
    // keeping only what tells an output that names it, which then replaces
    // the file that was read.
    platform::let_go(*input);
    // Only the count decides: an empty fourth argument is an empty path.
    write_shuffled_map_list(list, *input, args[2].c_str(), args.size() == 4 ? args[3].c_str() : nullptr);
    return 0;  // the list gives back its entries as it goes
}
