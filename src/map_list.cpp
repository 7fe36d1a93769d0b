/*
 * Steps through a list's entries from newest to oldest, chunk by chunk.
 */
#include "map_list.hpp"

map_entry map_entry::next() const
{
    if (index_ > 0)
        return {chunk_, index_ - 1};
    // Index 0 is this chunk's oldest line, so go on from the previous chunk's last.
    if (const line_chunk* older = chunk_->previous)
        return {older, older->count - 1};
    return {};
}

map_entry first_entry(const map_list& list)
{
    const line_chunk* newest = list.lines.newest();
    return newest ? map_entry{newest, newest->count - 1} : map_entry{};
}
