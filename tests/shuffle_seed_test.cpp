#include "shuffle_seed.hpp"
#include "support/zone_setting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/test_seams.hpp"
#endif

namespace {

using platform::local_time;

std::string show(const local_time& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond, t.summer_time ? "summer time" : "winter time");
    return text;
}

// Local time is universal time: what the rounding gives is seen unchanged.
std::int64_t universal(const local_time& t)
{
    namespace chrono = std::chrono;
    chrono::sys_seconds s = chrono::sys_days{chrono::year{t.year} / t.month / t.day} + chrono::hours{t.hour} +
                            chrono::minutes{t.minute} + chrono::seconds{t.second};
    return s.time_since_epoch().count();
}

struct seed_case {
    local_time reading;
    std::uint32_t seed;
};

TEST(shuffle_seed, rounds_the_reading_to_the_nearest_second_with_the_carry)
{
    const seed_case cases[] = {
        {{2026, 6, 15, 12, 0, 0, 0, false}, 1781524800},
        {{2026, 6, 15, 12, 0, 0, 499, false}, 1781524800},    // just below half a second
        {{2026, 6, 15, 12, 0, 0, 500, false}, 1781524801},    // at half a second
        {{2026, 6, 15, 12, 0, 0, 999, false}, 1781524801},    // just below a whole second
        {{2026, 6, 15, 12, 0, 58, 999, false}, 1781524859},   // no carry
        {{2026, 6, 15, 12, 0, 59, 500, false}, 1781524860},   // into the minute
        {{2026, 6, 15, 12, 59, 59, 500, false}, 1781528400},  // into the hour
        {{2026, 6, 15, 23, 59, 59, 500, false}, 1781568000},  // into the day
        {{2026, 4, 30, 23, 59, 59, 500, false}, 1777593600},  // into a month after 30 days
        {{2026, 12, 31, 23, 59, 59, 499, false}, 1798761599},
        {{2026, 12, 31, 23, 59, 59, 500, false}, 1798761600},  // midnight on 31 December into the year
        {{2028, 2, 28, 23, 59, 59, 500, false}, 1835395200},   // to 29 February of a leap year
        {{2027, 2, 28, 23, 59, 59, 500, false}, 1803859200},   // to 1 March in other years
        {{2100, 2, 28, 23, 59, 59, 500, false}, 4107542400},   // 2100 has no 29 February
        {{2000, 2, 28, 23, 59, 59, 500, false}, 951782400},    // 2000 has one
        {{2040, 6, 1, 12, 0, 0, 0, false}, 2222164800},        // past 2038
        {{2110, 1, 1, 0, 0, 0, 0, false}, 123010304},          // past 2106: the low 32 bits
        {{1969, 12, 31, 23, 59, 58, 0, false}, 4294967294},    // before 1970
    };
    for (const auto& row : cases)
        EXPECT_EQ(shuffle_seed(row.reading, universal), row.seed) << show(row.reading);
}

struct zone_case {
    const char* rules;  // the TZ setting
    local_time reading;
    std::uint32_t seed;
};

void expect_seeds(const std::vector<zone_case>& cases)
{
    for (const auto& row : cases) {
        zone_setting zone(row.rules);
        EXPECT_EQ(shuffle_seed(row.reading, process_zone), row.seed) << row.rules << ", " << show(row.reading);
    }
}

TEST(shuffle_seed, converts_under_the_process_zone)
{
    expect_seeds({
        {"UTC0", {2026, 12, 31, 23, 59, 59, 500, false}, 1798761600},
        {"CET-1", {2026, 12, 31, 23, 59, 59, 500, false}, 1798761600 - 3600},
        {"IST-5:30", {2026, 12, 31, 23, 59, 59, 500, false}, 1798761600 - 19800},
        {"NPT-5:45", {2026, 12, 31, 23, 59, 59, 499, false}, 1798740899},
        {"NST3:30", {2026, 7, 1, 0, 0, 0, 0, false}, 1782873000 + 3600},
        {"CET-1", {2040, 6, 1, 12, 0, 0, 0, false}, 2222164800 - 3600},
    });
}

TEST(shuffle_seed, converts_under_the_zones_summer_time_rules)
{
#ifdef _WIN32
    GTEST_SKIP() << "the C runtime takes the offset of a TZ setting, not its rules of summer time";
#endif
    const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";  // summer time from the last Sunday of March to October's
    expect_seeds({
        {cet, {2026, 12, 31, 23, 59, 59, 500, false}, 1798761600 - 3600},
        {cet, {2026, 6, 15, 12, 0, 0, 0, true}, 1781524800 - 7200},
        // Into summer time on 29 March 2026: 02:00 does not exist.
        {cet, {2026, 3, 29, 1, 59, 58, 600, false}, 1774745999},
        {cet, {2026, 3, 29, 3, 0, 0, 400, true}, 1774746000},
        // Out of it on 25 October: 02:00 to 03:00 comes twice.
        {cet, {2026, 10, 25, 1, 59, 58, 500, true}, 1792886399},
        {cet, {2026, 10, 25, 2, 59, 59, 500, false}, 1792893600},
        {cet, {2040, 6, 1, 12, 0, 0, 0, true}, 2222164800 - 7200},
        {"NST3:30NDT,M3.2.0,M11.1.0", {2026, 7, 1, 0, 0, 0, 0, true}, 1782873000},
    });
}

// Each reading under each of `zones`: one zone by its name in the zone
// database and by its rules written out.
void expect_seeds_in(const std::vector<const char*>& zones, const std::vector<seed_case>& cases)
{
    for (const char* rules : zones) {
        zone_setting zone(rules);
        for (const auto& row : cases)
            EXPECT_EQ(shuffle_seed(row.reading, process_zone), row.seed) << rules << ", " << show(row.reading);
    }
}

// The reading's own summer time decides: in the hour that the autumn's change
// repeats, one clock time on summer time and on winter time is two seconds an
// hour apart, each the second in UTC that it was read at, and a carry across
// a change stays on the clock that was read.
TEST(shuffle_seed, the_readings_summer_time_tells_the_repeated_hours_apart)
{
#ifdef _WIN32
    GTEST_SKIP() << "the C runtime takes the offset of a TZ setting, not its rules of summer time";
#endif
    // 03:00 summer time on 25 October 2026 is 02:00 winter time, 01:00 UTC;
    // 02:00 winter time on 29 March is 03:00 summer time, 01:00 UTC.
    expect_seeds_in({"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"},
                    {
                        {{2026, 10, 25, 2, 30, 0, 0, true}, 1792888200},     // 00:30 UTC
                        {{2026, 10, 25, 2, 30, 0, 0, false}, 1792891800},    // 01:30 UTC
                        {{2026, 10, 25, 2, 0, 0, 0, true}, 1792886400},      // 02:00 the first time
                        {{2026, 10, 25, 2, 0, 0, 0, false}, 1792890000},     // and the second
                        {{2026, 10, 25, 1, 59, 59, 500, true}, 1792886400},  // a carry into the hour
                        {{2026, 10, 25, 2, 59, 59, 499, true}, 1792889999},
                        {{2026, 10, 25, 2, 59, 59, 600, true}, 1792890000},  // out of summer time
                        {{2026, 10, 25, 2, 59, 59, 499, false}, 1792893599},
                        {{2026, 10, 25, 2, 59, 59, 600, false}, 1792893600},
                        {{2026, 3, 29, 1, 59, 59, 499, false}, 1774745999},
                        {{2026, 3, 29, 1, 59, 59, 600, false}, 1774746000},  // into summer time
                        {{2026, 3, 29, 3, 0, 0, 0, true}, 1774746000},
                    });
    // 02:00 summer time on 1 November 2026 is 01:00 winter time, 06:00 UTC;
    // 02:00 winter time on 8 March is 03:00 summer time, 07:00 UTC.
    expect_seeds_in({"America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
                    {
                        {{2026, 11, 1, 1, 30, 0, 0, true}, 1793511000},     // 05:30 UTC
                        {{2026, 11, 1, 1, 30, 0, 0, false}, 1793514600},    // 06:30 UTC
                        {{2026, 11, 1, 1, 59, 59, 600, true}, 1793512800},  // out of summer time
                        {{2026, 11, 1, 1, 59, 59, 600, false}, 1793516400},
                        {{2026, 3, 8, 1, 59, 59, 500, false}, 1772953200},  // into summer time
                        {{2026, 3, 8, 3, 0, 0, 0, true}, 1772953200},
                        {{2026, 12, 31, 23, 59, 59, 500, false}, 1798779600},  // into the year
                    });
    // South of the equator: summer time at the turn of the year, and 02:00 to
    // 03:00 twice on 5 April 2026.
    expect_seeds_in({"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
                    {
                        {{2026, 12, 31, 23, 59, 59, 500, true}, 1798722000},
                        {{2026, 4, 5, 2, 30, 0, 0, true}, 1775316600},
                        {{2026, 4, 5, 2, 30, 0, 0, false}, 1775320200},
                    });
}

// The clock's reading seeds the second in UTC that it was read at, under a
// zone without summer time and under two whose summer times fall in opposite
// halves of the year, whatever the date (on Windows, as the C runtime reads
// their rules).
TEST(shuffle_seed, the_clock_read_now_seeds_its_second_in_utc)
{
    for (const char* rules : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3"}) {
        zone_setting zone(rules);
        std::time_t before = std::time(nullptr);
        std::optional<platform::local_time> now = platform::read_local_clock();
        ASSERT_TRUE(now) << rules;
        std::time_t after = std::time(nullptr);
        std::uint32_t seed = shuffle_seed(*now, process_zone);
        // The reading rounds to its second or the next.
        EXPECT_GE(seed, static_cast<std::uint32_t>(before)) << rules << ", " << show(*now);
        EXPECT_LE(seed, static_cast<std::uint32_t>(after + 1)) << rules << ", " << show(*now);
    }
}

#ifndef _WIN32
timespec clock_at;

// What the clock reads and the seed agree on: at any moment, before, in and
// after either change, the seed is the second in UTC that the clock's time
// rounds to (POSIX, whose clock the test puts in).
TEST(shuffle_seed, the_seed_of_a_clock_reading_is_its_second_in_utc)
{
    struct change {
        const char* zone;
        std::time_t at;  // the first second in UTC after the change
    };
    const change changes[] = {
        {"Europe/Berlin", 1792890000},     // out of summer time
        {"Europe/Berlin", 1774746000},     // into it
        {"America/New_York", 1793512800},  // out
        {"America/New_York", 1772953200},  // in
        {"Australia/Sydney", 1775318400},  // out
    };
    const auto real_clock = platform::clock_source;
    platform::clock_source = [](timespec* now) {
        *now = clock_at;
        return 0;
    };
    int mismatches = 0;
    for (const auto& c : changes) {
        zone_setting zone(c.zone);
        // Every second from an hour and a half before the change to as long
        // after it, read at its start, just before and at its half, and at its
        // end.
        for (std::time_t at = c.at - 5400; at < c.at + 5400; ++at) {
            for (long millisecond : {0L, 499L, 500L, 999L}) {
                clock_at = {at, millisecond * 1'000'000};
                std::optional<platform::local_time> now = platform::read_local_clock();
                std::uint32_t second = static_cast<std::uint32_t>(at + (millisecond >= 500 ? 1 : 0));
                if ((!now || shuffle_seed(*now, process_zone) != second) && ++mismatches <= 5)
                    ADD_FAILURE() << c.zone << ": " << at << " s and " << millisecond << " ms read as "
                                  << (now ? show(*now) : "no reading");
            }
        }
    }
    platform::clock_source = real_clock;
    EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
