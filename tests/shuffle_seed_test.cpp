#include "shuffle_seed.hpp"
#include "support/zone_setting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using platform::local_time;

std::string show(const local_time& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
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
        {{2026, 6, 15, 12, 0, 0, 0}, 1781524800},
        {{2026, 6, 15, 12, 0, 0, 499}, 1781524800},    // just below half a second
        {{2026, 6, 15, 12, 0, 0, 500}, 1781524801},    // at half a second
        {{2026, 6, 15, 12, 0, 0, 999}, 1781524801},    // just below a whole second
        {{2026, 6, 15, 12, 0, 58, 999}, 1781524859},   // no carry
        {{2026, 6, 15, 12, 0, 59, 500}, 1781524860},   // into the minute
        {{2026, 6, 15, 12, 59, 59, 500}, 1781528400},  // into the hour
        {{2026, 6, 15, 23, 59, 59, 500}, 1781568000},  // into the day
        {{2026, 4, 30, 23, 59, 59, 500}, 1777593600},  // into a month after 30 days
        {{2026, 12, 31, 23, 59, 59, 499}, 1798761599},
        {{2026, 12, 31, 23, 59, 59, 500}, 1798761600},  // midnight on 31 December into the year
        {{2028, 2, 28, 23, 59, 59, 500}, 1835395200},   // to 29 February of a leap year
        {{2027, 2, 28, 23, 59, 59, 500}, 1803859200},   // to 1 March in other years
        {{2100, 2, 28, 23, 59, 59, 500}, 4107542400},   // 2100 has no 29 February
        {{2000, 2, 28, 23, 59, 59, 500}, 951782400},    // 2000 has one
        {{2040, 6, 1, 12, 0, 0, 0}, 2222164800},        // past 2038
        {{2110, 1, 1, 0, 0, 0, 0}, 123010304},          // past 2106: the low 32 bits
        {{1969, 12, 31, 23, 59, 58, 0}, 4294967294},    // before 1970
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
        {"UTC0", {2026, 12, 31, 23, 59, 59, 500}, 1798761600},
        {"CET-1", {2026, 12, 31, 23, 59, 59, 500}, 1798761600 - 3600},
        {"IST-5:30", {2026, 12, 31, 23, 59, 59, 500}, 1798761600 - 19800},
        {"NPT-5:45", {2026, 12, 31, 23, 59, 59, 499}, 1798740899},
        {"NST3:30", {2026, 7, 1, 0, 0, 0, 0}, 1782873000 + 3600},
        {"CET-1", {2040, 6, 1, 12, 0, 0, 0}, 2222164800 - 3600},
    });
}

TEST(shuffle_seed, converts_under_the_zones_summer_time_rules)
{
#ifdef _WIN32
    GTEST_SKIP() << "the C runtime takes the offset of a TZ setting, not its rules of summer time";
#endif
    const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";  // summer time from the last Sunday of March to October's
    expect_seeds({
        {cet, {2026, 12, 31, 23, 59, 59, 500}, 1798761600 - 3600},
        {cet, {2026, 6, 15, 12, 0, 0, 0}, 1781524800 - 7200},
        // Into summer time on 29 March 2026: 02:00 does not exist.
        {cet, {2026, 3, 29, 1, 59, 58, 600}, 1774745999},
        {cet, {2026, 3, 29, 3, 0, 0, 400}, 1774746000},
        // Out of it on 25 October: 02:00 to 03:00 comes twice.
        {cet, {2026, 10, 25, 1, 59, 58, 500}, 1792886399},
        {cet, {2026, 10, 25, 2, 59, 59, 500}, 1792893600},
        {cet, {2040, 6, 1, 12, 0, 0, 0}, 2222164800 - 7200},
        {"NST3:30NDT,M3.2.0,M11.1.0", {2026, 7, 1, 0, 0, 0, 0}, 1782873000},
    });
}

}  // namespace
