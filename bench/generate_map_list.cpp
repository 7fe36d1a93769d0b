// Writes a synthetic map list of any size: COUNT entry lines of about 75 bytes
// each, CR LF, with names and descriptions drawn from a fixed seed so that the
// same command always writes the same file.
//
//   generate_map_list COUNT OUTPUT [SEED]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The state must start nonzero: shifts and xors of zero give zero, so a zero state would yield
// nothing but zeros.
struct xorshift {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // A remainder, so in [0, n). `n` must be above zero, and no more than the table's size where
    // the result indexes a table.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

const char* const prefixes[] = {"de_", "cs_", "aim_", "fy_", "ctf_", "dm_", "koth_", "surf_"};
const char* const words[] = {"harbour", "quarry", "mill",   "citadel", "lagoon", "foundry", "orchard", "depot",
                             "summit",  "canal",  "bunker", "market",  "temple", "signal",  "glacier", "marsh"};

void append_word(std::string& out, xorshift& random)
{
    out += words[random.below(16)];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: generate_map_list COUNT OUTPUT [SEED]\n");
        return 2;
    }
    char* end;
    unsigned long long count = std::strtoull(argv[1], &end, 10);
    // strtoull stops at the first byte it can't use, so "12x" leaves `end` at the x and is
    // refused.
    if (*end != '\0') {
        std::fprintf(stderr, "generate_map_list: bad count '%s'\n", argv[1]);
        return 2;
    }
    // Setting the low bit keeps a given seed from being zero, at the price that seeds 4 and 5
    // write the same file.
    xorshift random{argc == 4 ? std::strtoull(argv[3], nullptr, 10) | 1 : 0x9e3779b97f4a7c15ull};

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::string line;
    for (unsigned long long i = 0; i < count; ++i) {
        line.clear();
        line += prefixes[random.below(8)];
        append_word(line, random);
        line += '_';
        // The index keeps the names distinct, whatever prefix and word are drawn.
        line += std::to_string(i);
        line += '\t';
        line += '"';
        append_word(line, random);
        line += " and ";
        append_word(line, random);
        line += ", a map for ";
        // Draws of 0 to 30 give 2 to 32 players.
        line += std::to_string(2 + random.below(31));
        line += " players, version ";
        line += std::to_string(1 + random.below(9));
        line += "\"\r\n";
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            std::perror(argv[2]);
            return 1;
        }
    }
    // Buffered bytes may reach the file only here, so a full disk can first show up in this
    // result.
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
