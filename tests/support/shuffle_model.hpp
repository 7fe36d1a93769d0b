// The shuffle's defining procedure, written out plainly for tests to hold
// the tool against: a table of slots, newest entry first, a draw of the
// generator per pick, and the slots above each pick shifted down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The order in which a run with `seed` writes a list of `count` lines:
// file line numbers from 1.
std::vector<int> shifting_model(int count, std::uint32_t seed);

// The output lines of numbered entries "m<i>" with description "d<i>" and
// `padding` bytes of 'd', in `order`, each ending in CR LF.
std::string numbered_lines(const std::vector<int>& order, std::size_t padding = 0);
