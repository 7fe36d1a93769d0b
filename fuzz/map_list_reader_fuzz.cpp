// The reading path on arbitrary file contents, checked against a plain model
// that applies the text conversions one byte at a time. The first byte of the
// input picks how the source hands out its bytes (piece size, a failing read
// at the end); the rest is the file.

#include "fuzz_support.hpp"
#include "line_grammar.hpp"
#include "map_list_reader.hpp"
#include "support/memory_source.hpp"
#include "support/test_entries.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using entries = std::vector<std::pair<std::string, std::string>>;  // file order

// On a failure, `accepted` still holds the entries of the lines before it, and the target compares
// those too.
struct model_result {
    read_status status;
    entries accepted;
};

// Applied to names only: "Maps\Quarry" becomes "maps/quarry", while descriptions are compared as
// they stand.
std::string normalised(const char* name)
{
    std::string copy;
    for (; *name; ++name) {
        char c = *name;
        copy += c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return copy;
}

model_result model(std::string_view file, bool fail_at_end)
{
    model_result result{read_status::complete, {}};
    std::size_t at = 0;
    for (;;) {
        char line[1024];
        std::size_t stored = 0;
        bool ran_out = false;
        // One byte is left for the NUL, so a line of 1500 bytes is judged as two lines, the first
        // of 1023 bytes.
        while (stored < 1023) {
            if (at == file.size()) {
                ran_out = true;
                break;
            }
            char c = file[at++];
            // A CR is dropped and the byte after it taken unexamined for another CR: CR LF gives
            // LF, but CR CR LF gives CR LF.
            if (c == '\r') {
                if (at == file.size()) {
                    ran_out = true;
                    break;
                }
                c = file[at++];
            }
            // This byte is consumed and ends the line. Reading stops only if nothing was stored
            // before it; otherwise the next pass goes on with the bytes after it.
            if (c == '\x1a')
                break;
            line[stored++] = c;
            if (c == '\n')
                break;
        }
        // A failed read discards the partial line. A last line that ends in LF is complete before
        // the source runs out, so it is still judged, and the failure comes on the next pass.
        if (ran_out && fail_at_end) {
            result.status = read_status::read_failed;
            return result;
        }
        if (stored == 0)
            return result;
        line[stored] = '\0';
        // Measured to the first NUL, so anything after a NUL in the line, its LF included, is
        // ignored.
        std::size_t length = std::strlen(line);
        if (length && line[length - 1] == '\n')
            line[length - 1] = '\0';
        map_line_pieces pieces;
        if (!parse_map_line(line, line + std::strlen(line), pieces)) {
            result.status = read_status::invalid_line;
            return result;
        }
        if (pieces.name && pieces.description)
            result.accepted.emplace_back(normalised(pieces.name), pieces.description);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::size_t pieces[] = {1, 2, 3, 7, 64, 1023, 1024, 2047, 4096, 65536};
    std::uint8_t mode = data[0];
    std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

    // A mode of 0x83 is 131: 131 % 10 picks pieces of 2 bytes, and the top bit makes the read at
    // the end fail. The model never learns the piece size, so the result must not depend on it.
    memory_source source{file, pieces[mode % 10], (mode & 0x80) ? file.size() : memory_source::never};
    map_list list;
    read_status status = read_map_entries(source.source(), list);
    model_result want = model(file, source.fail_at == file.size());
    require(status == want.status);

    // The list is newest first: walk it against the model's file order.
    std::int32_t walked = 0;
    auto expected = want.accepted.rbegin();
    for (map_entry entry = newest_entry(list); entry; entry = entry.older(), ++expected, ++walked) {
        require(expected != want.accepted.rend());
        for (char c : entry.name())
            require(c != '\\' && !(c >= 'A' && c <= 'Z'));
        require(expected->first == entry.name() && expected->second == entry.description());
    }
    // Catches entries missing from the list, as the check inside the loop catches surplus ones.
    require(expected == want.accepted.rend());
    require(walked == list.count && static_cast<std::size_t>(list.count) == want.accepted.size());
    return 0;
}
