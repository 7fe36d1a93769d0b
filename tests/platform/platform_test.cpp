// The platform layer's promises, tried on the system the tests run on.
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "support/other_input.hpp"
#include "support/temp_dir.hpp"
#include "support/zone_setting.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/test_seams.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

TEST(platform_files, write_all_writes_every_byte_of_every_size)
{
    temp_dir dir;
    for (std::size_t size : {0u, 1u, 2u, 4097u, (1u << 20) + 3}) {
        std::string bytes(size, 'x');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7);
        platform::output_file out;
        ASSERT_TRUE(platform::open_output(dir.file("out").c_str(), other_input(), out));
        EXPECT_TRUE(platform::write_all(out.file, bytes.data(), size));
        EXPECT_TRUE(platform::close_output(out, platform::close_action::commit));
        EXPECT_TRUE(read_bytes(dir.file("out")) == bytes) << size << " bytes";
    }
}

TEST(platform_files, read_reports_the_end_of_the_file_and_a_failed_read)
{
    temp_dir dir;
    write_bytes(dir.file("in"), "abc");
    platform::input input = platform::open_input_file(dir.file("in").c_str());
    ASSERT_TRUE(input);
    platform::file_handle file = platform::input_handle(*input);
    char buffer[8];
    EXPECT_EQ(platform::read(file, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(platform::read(file, buffer, sizeof buffer), 0);
    input.reset();
    EXPECT_EQ(platform::read(file, buffer, sizeof buffer), -1);  // closed
    EXPECT_FALSE(platform::close(file));                         // closing it again fails
}

TEST(platform_files, a_directory_or_a_missing_file_does_not_open)
{
    temp_dir dir;
    platform::output_file out;
#ifndef _WIN32
    int lowest = ::open("/dev/null", O_RDONLY);  // the lowest free descriptor
    ::close(lowest);
#endif
    EXPECT_FALSE(platform::open_input_file(dir.path().string().c_str()));
    EXPECT_FALSE(platform::open_input_file(dir.file("missing").c_str()));
    EXPECT_FALSE(platform::open_output(dir.file("no/folder").c_str(), other_input(), out));
#ifndef _WIN32
    int next = ::open("/dev/null", O_RDONLY);  // none was left open
    EXPECT_EQ(next, lowest);
    ::close(next);
#endif
}

#ifndef _WIN32
// With the standard input closed, descriptor 0 goes to the first file the
// platform layer opens for the input, and serves like any other; none is
// left open on it. An error number that an earlier call left behind does
// not count.
TEST(platform_files, descriptor_0_is_a_file_like_any_other)
{
    temp_dir dir;
    write_bytes(dir.file("in"), "abc");
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    platform::output_file out;
    ::close(0);
    errno = EINTR;
    platform::input in = platform::open_input_file(dir.file("in").c_str());
    const bool opened = static_cast<bool>(in);
    char bytes[8];
    std::ptrdiff_t got = opened ? platform::read(platform::input_handle(*in), bytes, sizeof bytes) : -1;
    if (opened)
        platform::let_go(*in);
    errno = EINTR;
    bool written = opened && platform::open_output(dir.file("out").c_str(), *in, out) &&
                   platform::write_all(out.file, "xyz", 3) &&
                   platform::close_output(out, platform::close_action::commit);
    in.reset();
    int next = ::open("/dev/null", O_RDONLY);
    ::dup2(saved, 0);
    ::close(saved);
    if (next != 0)
        ::close(next);
    EXPECT_TRUE(opened);
    ASSERT_EQ(got, 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    EXPECT_TRUE(written);
    EXPECT_EQ(read_bytes(dir.file("out")), "xyz");
    EXPECT_EQ(next, 0);
}

// SIGUSR1 caught by a handler that does nothing, without SA_RESTART, so that
// a read or write it interrupts returns early, for the length of a test.
class interrupting_signal : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old_), 0);
    }
    void TearDown() override { ::sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

// Calls interrupted before they moved a byte are made again.
TEST_F(interrupting_signal, read_and_write_all_go_on_after_a_signal_that_came_first)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // A read waiting on an empty pipe.
    char got[4] = {};
    std::ptrdiff_t read = 0;
    std::thread reader([&] { read = platform::read(pipe_ends[0], got, sizeof got); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(pipe_ends[1], "abcd", 4), 4);
    reader.join();
    EXPECT_EQ(read, 4);
    EXPECT_EQ(std::string(got, 4), "abcd");
    // A write waiting on a full pipe.
    ::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    for (char none[4096] = {}; ::write(pipe_ends[1], none, sizeof none) > 0;)
        filled += sizeof none;
    while (::write(pipe_ends[1], "", 1) > 0)
        ++filled;
    ::fcntl(pipe_ends[1], F_SETFL, 0);
    bool written = false;
    std::thread writer([&] { written = platform::write_all(pipe_ends[1], "wxyz", 4); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string drained;
    char chunk[4096];
    while (drained.size() < filled + 4) {
        ssize_t n = ::read(pipe_ends[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        drained.append(chunk, static_cast<std::size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(drained.substr(filled), "wxyz");
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// A write that a signal cuts short goes on where it stopped.
TEST_F(interrupting_signal, write_all_goes_on_after_a_signal_that_cut_it_short)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::string bytes(std::size_t{4} << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 65536);
    bool written = false;
    std::thread writer([&] {
        written = platform::write_all(pipe_ends[1], bytes.data(), bytes.size());
        ::close(pipe_ends[1]);  // the reader below then sees the end
    });
    std::string got;
    char chunk[65536];
    for (int round = 0; got.size() < bytes.size(); ++round) {
        if (round % 4 == 0)
            ::pthread_kill(writer.native_handle(), SIGUSR1);  // while the writer waits on a full pipe
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ssize_t n = ::read(pipe_ends[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    writer.join();
    ::close(pipe_ends[0]);
    EXPECT_TRUE(written);
    EXPECT_TRUE(got == bytes) << "the bytes read differ from those written";
}
#endif

TEST(platform_process, reports_the_executables_full_path)
{
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: /proc";
#endif
    std::string path = platform::executable_path("elsewhere");
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(path.size(), std::strlen(path.c_str()));
}

TEST(platform_pages, blocks_are_zeroed_writable_and_given_back)
{
    const std::size_t size = std::size_t{4} << 20;
    auto* block = static_cast<unsigned char*>(platform::allocate_pages(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[size - 1], 0);
    block[0] = block[size - 1] = 0xAB;
    platform::release_pages(block, size);
    // The whole address space, which the program itself already takes part of.
    EXPECT_EQ(platform::allocate_pages(SIZE_MAX - 4095), nullptr);
#ifndef _WIN32
    unsigned char resident;
    EXPECT_EQ(::mincore(block, 4096, &resident), -1);  // no longer mapped
    EXPECT_EQ(errno, ENOMEM);
#endif
}

// Pages asked for ahead are filled in, and only those.
TEST(platform_pages, prepared_pages_are_filled_in_ahead)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows fills committed pages in on first touch";
#else
    const std::size_t size = std::size_t{40} << 20;
    const std::size_t ahead = std::size_t{2} << 20;
    auto* block = static_cast<unsigned char*>(platform::allocate_pages(size));
    ASSERT_NE(block, nullptr);
    platform::prepare_pages(block, ahead);
    std::vector<unsigned char> resident(size / 4096);
    ASSERT_EQ(::mincore(block, size, resident.data()), 0);
    if (!(resident[0] & 1)) {
        platform::release_pages(block, size);
        GTEST_SKIP() << "this kernel fills no pages in ahead (Linux 5.14 and later do)";
    }
    for (std::size_t page = 0; page < ahead / 4096; ++page)
        ASSERT_TRUE(resident[page] & 1) << "page " << page;
    EXPECT_FALSE(resident[(std::size_t{8} << 20) / 4096] & 1);  // far past what was asked for
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[ahead - 1], 0);
    platform::release_pages(block, size);
#endif
}

// The local clock as the seed takes it: the date of today from a working
// clock, past 2038 too, and a clock that fails is no reading at all, never
// a time of its own (POSIX, whose clock the test puts in).
TEST(platform_clock, a_reading_is_the_local_date_and_a_failed_clock_is_no_reading)
{
    auto date = [](int year, int month, int day) {
        return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
    };
    auto date_of = [&](std::time_t at) {
        std::tm local{};
#ifdef _WIN32
        localtime_s(&local, &at);
#else
        localtime_r(&at, &local);
#endif
        return date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    };
    std::time_t before = std::time(nullptr);
    std::optional<platform::local_time> now = platform::read_local_clock();
    ASSERT_TRUE(now);
    std::time_t after = std::time(nullptr);
    if (date_of(before) == date_of(after)) {
        EXPECT_EQ(date(now->year, now->month, now->day), date_of(before));
    }
    EXPECT_GE(now->millisecond, 0);
    EXPECT_LE(now->millisecond, 999);
#ifndef _WIN32
    const auto real_clock = platform::clock_source;
    platform::clock_source = [](timespec* at) {
        at->tv_sec = 2'222'222'222;  // 2040-06-02 03:57:02 UTC
        at->tv_nsec = 600'000'000;
        return 0;
    };
    std::optional<platform::local_time> later = platform::read_local_clock();
    platform::clock_source = [](timespec*) {
        errno = EOVERFLOW;
        return -1;
    };
    std::optional<platform::local_time> none = platform::read_local_clock();
    platform::clock_source = real_clock;
    ASSERT_TRUE(later);
    EXPECT_EQ(later->year, 2040);
    EXPECT_EQ(later->month, 6);
    EXPECT_EQ(later->millisecond, 600);
    EXPECT_FALSE(none);
#endif
}

#ifndef _WIN32
std::time_t clock_second;

// A reading says whether summer time was in force at the second it was
// read: in the hour that the autumn's change repeats, two seconds an hour
// apart read as one clock time, on summer time and then not.
TEST(platform_clock, a_reading_tells_whether_summer_time_was_in_force)
{
    struct clock_case {
        const char* zone;  // the TZ setting
        std::time_t at;
        const char* reading;
    };
    const clock_case cases[] = {
        {"Europe/Berlin", 1792888200, "2026-10-25 02:30:00.250 summer time"},  // 00:30 UTC
        {"Europe/Berlin", 1792891800, "2026-10-25 02:30:00.250 winter time"},  // 01:30 UTC
        {"Europe/Berlin", 1792889999, "2026-10-25 02:59:59.250 summer time"},  // 00:59:59 UTC
        {"Europe/Berlin", 1774746000, "2026-03-29 03:00:00.250 summer time"},  // the first of summer time
        {"Europe/Berlin", 1774745999, "2026-03-29 01:59:59.250 winter time"},  // the last of winter time
        {"America/New_York", 1793511000, "2026-11-01 01:30:00.250 summer time"},
        {"America/New_York", 1793514600, "2026-11-01 01:30:00.250 winter time"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1792888200, "2026-10-25 02:30:00.250 summer time"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1792891800, "2026-10-25 02:30:00.250 winter time"},
        {"UTC0", 1781524800, "2026-06-15 12:00:00.250 winter time"},  // a zone without summer time
    };
    auto text = [](const platform::local_time& t) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, t.millisecond, t.summer_time ? "summer time" : "winter time");
        return std::string(shown);
    };
    const auto real_clock = platform::clock_source;
    platform::clock_source = [](timespec* now) {
        now->tv_sec = clock_second;
        now->tv_nsec = 250'000'000;
        return 0;
    };
    std::vector<std::string> readings;
    for (const auto& row : cases) {
        zone_setting zone(row.zone);
        clock_second = row.at;
        std::optional<platform::local_time> now = platform::read_local_clock();
        readings.push_back(now ? text(*now) : "no reading");
    }
    platform::clock_source = real_clock;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(readings[i], cases[i].reading) << cases[i].zone << " at " << cases[i].at;
}
#endif

}  // namespace
