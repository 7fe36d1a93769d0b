// The reader's normalising of names (map_name.hpp): each A-Z made lower case
// and each backslash a slash, at every place of every name length.
#include "map_list_reader_helpers.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// Names are tested several bytes at a time, so each telling byte goes at
// every place of names from 1 to 24 bytes, among bytes that need no change.
TEST(read_map_entries, normalises_every_byte_of_every_name_length)
{
    auto model = [](unsigned char c) -> char {
        if (c == '\\')
            return '/';
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    };
    // Bytes at and around the edges of A-Z and the backslash, with and
    // without the high bit.
    const unsigned char tellers[] = {'A', 'Z', '@', '[', '\\', 'a', '/', 0xC1, 0xDA, 0xDC, 0xC0, 0xDB, 0xFF};
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned char teller : tellers) {
                std::string name(length, 'q');
                name[at] = static_cast<char>(teller);
                std::string want = name;
                for (char& c : want)
                    c = model(static_cast<unsigned char>(c));
                EXPECT_EQ(read("\"" + name + "\" d\n"), "complete " + want + "|d;")
                    << length << " bytes, byte " << at << " is " << int{teller};
            }
        }
    }
}

}  // namespace
