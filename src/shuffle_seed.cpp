#include "shuffle_seed.hpp"

#include <chrono>
#include <ctime>

std::int64_t process_zone(const platform::local_time& time)
{
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    // The reading's own summer time, not the zone's guess: in the hour that
    // the autumn's change repeats, the same clock time comes twice.
    local.tm_isdst = time.summer_time ? 1 : 0;
    return std::mktime(&local);
}

std::uint32_t shuffle_seed(const platform::local_time& reading, zone_rules zone)
{
    namespace chrono = std::chrono;
    // Counted in seconds of the local calendar, the rounding carries by the
    // calendar's own rules, leap years included. The summer time stays the
    // reading's, so that a carry across a change stays on the clock that was
    // read: 02:59:59.600 summer time is 03:00:00 summer time, when the zone's
    // clock may already show 02:00:00.
    chrono::local_seconds rounded = chrono::local_days{chrono::year{reading.year} / reading.month / reading.day} +
                                    chrono::hours{reading.hour} + chrono::minutes{reading.minute} +
                                    chrono::seconds{reading.second + (reading.millisecond >= 500 ? 1 : 0)};
    chrono::local_days day = chrono::floor<chrono::days>(rounded);
    chrono::year_month_day ymd{day};
    chrono::hh_mm_ss<chrono::seconds> time{rounded - day};
    platform::local_time whole{static_cast<int>(ymd.year()),
                               static_cast<int>(static_cast<unsigned>(ymd.month())),
                               static_cast<int>(static_cast<unsigned>(ymd.day())),
                               static_cast<int>(time.hours().count()),
                               static_cast<int>(time.minutes().count()),
                               static_cast<int>(time.seconds().count()),
                               {},
                               reading.summer_time};
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(zone(whole)));
}
