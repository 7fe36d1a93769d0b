// The seed of a run's shuffle, from a reading of the local clock: a pure
// function of the reading and the zone, so that neither needs the real clock.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>

// Seconds since 1970-01-01 00:00:00 UTC of a local time to the second (its
// millisecond is 0) under the rules of one time zone, on summer time or not
// as the time says.
using zone_rules = std::int64_t (*)(const platform::local_time& time);

// The rules of the process's time zone.
std::int64_t process_zone(const platform::local_time& time);

// The reading rounded to the nearest second, 500 ms and more up, with the
// carry into minutes, hours, days, months and years and its summer time kept;
// converted under `zone`; the low 32 bits of the result.
std::uint32_t shuffle_seed(const platform::local_time& reading, zone_rules zone);
