/*
 * Builds two tables in the caller's storage, then uses them to turn a slot into a chunk and an
 * offset. The runs come first, one for each chunk and a sentinel, and the range table follows
 * them. Lookups read only these tables, which point into the list's chunks, so the list must stay
 * unchanged meanwhile.
 */
#include "entry_locator.hpp"

#include <climits>

std::size_t entry_locator::range_count(std::int32_t count)
{
    return count > 0 ? (static_cast<std::size_t>(count - 1) >> range_bits) + 1 : 0;
}

std::size_t entry_locator::storage_size(const map_list& list)
{
    static_assert(alignof(run) <= storage_alignment && sizeof(run) % alignof(std::int32_t) == 0);
    return (static_cast<std::size_t>(list.lines.chunk_count()) + 1) * sizeof(run) +
           range_count(list.count) * sizeof(std::int32_t);
}

entry_locator::entry_locator(const map_list& list, void* storage)
    : runs_(static_cast<run*>(storage)),
      first_run_(reinterpret_cast<std::int32_t*>(runs_ + list.lines.chunk_count() + 1)),
      last_(list.count - 1)
{
    std::int32_t chunks = list.lines.chunk_count();
    // The sentinel lies above any line number, so both forward searches stop without a bounds
    // check.
    runs_[chunks] = run{INT32_MAX, nullptr, nullptr};
    std::int32_t oldest = chunks;
    // Chunks link from newest to oldest, so the table fills from its back.
    for (const line_chunk* chunk = list.lines.newest(); chunk; chunk = chunk->previous)
        runs_[--oldest] = run{chunk->first, chunk, chunk->offsets()};
    std::int32_t r = 0;
    for (std::size_t range = 0; range < range_count(list.count); ++range) {
        while (runs_[r + 1].first <= static_cast<std::int32_t>(range << range_bits))
            ++r;
        first_run_[range] = r;
    }
}

entry_locator::place entry_locator::find(std::int32_t slot) const
{
    // The last run that starts at or below the line. More than one run
    // starts in a range only where the arena's first, small chunks lie.
    std::int32_t line = last_ - slot;
    const run* r = runs_ + first_run_[line >> range_bits];
    while (r[1].first <= line)
        ++r;
    return {r->chunk, r->offsets - (line - r->first)};
}
