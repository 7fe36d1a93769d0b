// Blocks from the heap in place of fresh pages, counted, with one request
// made to find no memory: the page source through which tests see every
// allocation that can fail, and the sanitizer sees each block's bounds.
#pragma once

#include "map_list.hpp"

#include <cstddef>

namespace counted_pages {

// Starts counting afresh; the request numbered `fail_at` (from 1) then
// finds no memory, and none does when it is 0.
void reset(int fail_at = 0);

int requests();             // requests since the reset, the failed one included
std::size_t outstanding();  // bytes handed out and not yet given back

// What was asked to be prepared since the reset: the start and size of the
// block handed out that holds `p` (none and 0 for none), the bytes prepared
// inside it,
// whether all of [p, p + size) was prepared, and the requests that were not
// page-aligned inside a block handed out.
const void* block_start_of(const void* p);
std::size_t block_size_of(const void* p);
std::size_t prepared_in_block_of(const void* p);
bool is_prepared(const void* p, std::size_t size);
int stray_prepares();

extern const page_source source;

}  // namespace counted_pages
