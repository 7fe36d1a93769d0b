// An input that no output of a test names: a list of its own in a folder of
// its own, read and let go of as the tool lets go of its list, for the
// outputs that are written as they would be beside another list.
#pragma once

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

inline const platform::input_file& other_input()
{
    static const temp_dir folder;
    static const platform::input input = [] {
        const std::string list = folder.file("other.txt");
        write_bytes(list, "other list\r\n");
        platform::input opened = platform::open_input_file(list.c_str());
        if (opened)
            platform::let_go(*opened);
        return opened;
    }();
    return *input;
}
