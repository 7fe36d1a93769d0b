// mapshuffle: writes the entries of a map list in clock-seeded random order,
// and optionally a config file naming the map written first.
#include "map_list.hpp"
#include "platform/platform.hpp"

#include <string>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::string self = platform::executable_path(argc > 0 ? argv[0] : "");
        platform::fail("Invalid number of arguments\n\nUsage:\n  %s <maplist in> <maplist out> [cfg out]\n",
                       self.c_str());
    }

    map_list list;
    read_map_list(argv[1], list);
    // Only the count decides: an empty fourth argument is an empty path.
    write_shuffled_map_list(list.head, list.count, argv[2], argc == 4 ? argv[3] : nullptr);
    release_map_list(list);
    return 0;
}
