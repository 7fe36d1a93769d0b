// Micro-benchmarks of the tool's three stages on synthetic lists: the line
// grammar, the reading path from memory, and the shuffle (picks alone, and
// the whole writer into /dev/null).

#include "line_grammar.hpp"
#include "map_list.hpp"
#include "map_list_reader.hpp"
#include "map_list_writer.hpp"
#include "shuffle_order.hpp"
#include "support/memory_source.hpp"
#include "support/other_input.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Lines shaped like the generator's: a prefixed name, a tab, a quoted
// description, CR LF.
std::string synthetic_list(std::int64_t count)
{
    std::string text;
    // A line is 66 bytes plus the digits of its index, so 72 a line is enough up to index 999999;
    // past that the string may have to grow while it is filled.
    text.reserve(static_cast<std::size_t>(count) * 72);
    for (std::int64_t i = 0; i < count; ++i)
        text += "de_harbour_" + std::to_string(i) + "\t\"quarry and lagoon, a map for 12 players, version 3\"\r\n";
    return text;
}

void parse_lines(benchmark::State& state)
{
    // Each shape takes another way through parse_map_line: a bare name with a quoted description,
    // both quoted with a comment after, both bare, a comment alone, and nothing. All five are
    // valid lines.
    const char* const shapes[] = {
        "de_harbour_17\t\"quarry and lagoon, a map for 12 players, version 3\"",
        "  \"old harbour\"   \"a quoted name\"  // and a comment",
        "maps\\Quarry plain",
        "// a comment line",
        "",
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i)
        lines.emplace_back(shapes[i % 5]);
    std::vector<char> work(2048);
    for (auto _ : state) {
        for (const auto& line : lines) {
            // The parser writes NULs over quotes and blanks, so each parse needs a fresh copy,
            // whose cost is part of the time measured. The extra byte copied is the terminator
            // that `end` must point at.
            std::memcpy(work.data(), line.c_str(), line.size() + 1);
            map_line_pieces pieces;
            benchmark::DoNotOptimize(parse_map_line(work.data(), work.data() + line.size(), pieces));
            benchmark::DoNotOptimize(pieces.name);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(parse_lines);

void read_entries(benchmark::State& state)
{
    const std::string text = synthetic_list(state.range(0));
    for (auto _ : state) {
        // Source and list are made anew in each pass, so the time includes building the list and
        // giving it back.
        memory_source source{text};
        map_list list;
        if (read_map_entries(source.source(), list) != read_status::complete)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list.count);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// At ten million lines the text alone takes about 729 MB, besides the list read from it.
BENCHMARK(read_entries)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// The picks as the tool makes them on this processor, and by the byte sums
// that any processor can run.
void pick(benchmark::State& state, bit_select select)
{
    auto count = static_cast<std::int32_t>(state.range(0));
    page_block storage(system_pages, shuffle_order::storage_size(count));
    for (auto _ : state) {
        // A pass draws all `count` picks, so the next one needs a new order. It is built in the
        // same block, allocated outside the timed loop, and from the same seed, so that passes do
        // equal work.
        shuffle_order order(count, 12345, storage.start(), select);
        for (std::int32_t k = 0; k < count; ++k)
            benchmark::DoNotOptimize(order.next());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void pick_slots(benchmark::State& state)
{
    pick(state, fastest_bit_select());
}
BENCHMARK(pick_slots)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void pick_slots_by_byte_sums(benchmark::State& state)
{
    pick(state, bit_select::byte_sums);
}
BENCHMARK(pick_slots_by_byte_sums)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

std::optional<std::uint32_t> fixed_seed()
{
    return 12345;
}

void write_shuffled(benchmark::State& state)
{
    const std::string text = synthetic_list(state.range(0));
    memory_source source{text};
    map_list list;
    read_map_entries(source.source(), list);
    for (auto _ : state)
        write_map_files(list, other_input(), "/dev/null", nullptr, fixed_seed);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(write_shuffled)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
