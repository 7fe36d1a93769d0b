// An input that no output names: a list of its own in the temporary folder,
// read and let go of as the tool lets go of its list, for the outputs that
// are written as they would be beside another list.
#pragma once

#include "platform/files.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

inline const platform::input_file& other_input()
{
    struct other_list {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("mapshuffle-other-" + std::to_string(std::random_device{}()) + ".txt");
        platform::input input;

        other_list()
        {
            std::ofstream(path, std::ios::binary) << "other list\r\n";
            input = platform::open_input_file(path.string().c_str());
            if (input)
                platform::let_go(*input);
        }
        other_list(const other_list&) = delete;
        other_list& operator=(const other_list&) = delete;
        ~other_list()
        {
            input.reset();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const other_list list;
    return *list.input;
}
