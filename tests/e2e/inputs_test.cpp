// End to end: an input that cannot be opened or read, or that holds no
// valid list, ends the run before any output is touched.
#include "e2e/support/tool_run.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#endif

namespace fs = std::filesystem;

namespace {

class inputs : public tool_run {};

TEST_F(inputs, an_unopenable_input_is_reported_before_any_output)
{
    make_untouched({out, cfg});
    for (const std::string& path : {dir.file("missing.txt"), dir.path().string()}) {
        expect_failure(run({path, out, cfg}), "File open error: " + path + "\r\n");
        expect_untouched({out, cfg});
    }
    expect_failure(run({dir.file("missing.txt"), dir.file("new.txt")}),
                   "File open error: " + dir.file("missing.txt") + "\r\n");
    EXPECT_FALSE(fs::exists(dir.file("new.txt")));
}

TEST_F(inputs, an_invalid_line_rejects_the_whole_file)
{
    write_bytes(in, "a 1\r\nb 2\r\nc\r\nd 4\r\n");
    make_untouched({out, cfg});
    expect_failure(run({in, out, cfg}), "Invalid input file\r\n");
    expect_untouched({out, cfg});
}

TEST_F(inputs, a_list_without_entries_ends_before_any_file_is_opened)
{
    for (const char* input : {"", "// only comments\r\n\r\nname_alone \r\n",
                              "\x1a"
                              "a b\r\n"}) {
        write_bytes(in, input);
        make_untouched({out, cfg});
        expect_failure(run({in, out, cfg}), "Memory allocation error\r\n");
        expect_untouched({out, cfg});
        fs::remove(out);
        fs::remove(cfg);
        expect_failure(run({in, out, cfg}), "Memory allocation error\r\n");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(cfg));
    }
}

TEST_F(inputs, a_failed_read_is_reported_and_no_output_touched)
{
    // Reading a process's own memory at offset 0 fails with an I/O error.
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: /proc";
#endif
    if (!fs::exists("/proc/self/mem"))
        GTEST_SKIP() << "no /proc here";
    make_untouched({out, cfg});
    expect_failure(run({"/proc/self/mem", out, cfg}), "File read error: /proc/self/mem\r\n");
    expect_untouched({out, cfg});
}

// A file larger than any map list, a sparse one of NULs that would read as
// blank lines for years: the run ends at once as a list larger than memory
// does, with every output as it was.
TEST_F(inputs, a_file_larger_than_any_list_ends_at_once_with_no_output_touched)
{
    for (std::uintmax_t size : {(std::uintmax_t{1} << 36) + 1, std::uintmax_t{1} << 40}) {
        write_bytes(in, three_maps);
        std::error_code grown;
        fs::resize_file(in, size, grown);
        if (grown)
            GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << grown.message();
        make_untouched({out, cfg});
        auto start = std::chrono::steady_clock::now();
        process_result r = run({in, out, cfg});
        auto took = std::chrono::steady_clock::now() - start;
        expect_failure(r, "Memory allocation error\r\n");
        expect_untouched({out, cfg});
        EXPECT_LT(took, std::chrono::seconds(10)) << size << " bytes were read";
        fs::remove(in);
    }
}

// A list larger than a 32-bit address space: the run reads until memory is
// full, then ends as memory ends, with every output as it was. (A 64-bit
// build would read far longer than a test may take.)
TEST_F(inputs, a_list_larger_than_the_address_space_ends_with_no_output_touched)
{
#ifdef _WIN32
    GTEST_SKIP() << "fed through a named pipe";
#else
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "only a 32-bit build runs out of addresses in a test's time";
    const std::string fifo = dir.file("endless.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    make_untouched({out, cfg});
    std::signal(SIGPIPE, SIG_IGN);
    // The writer waits for the run's read end without blocking, so that a
    // run that never opens the pipe fails as itself rather than hanging.
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        int fd = -1;
        while (!ended && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd < 0)
            return;
        std::string block;
        for (int i = 0; i < 4096; ++i)
            block += "map_" + std::to_string(i) + " \"a map of its own\"\r\n";
        if (::fcntl(fd, F_SETFL, 0) == 0)
            while (::write(fd, block.data(), block.size()) > 0) {}
        ::close(fd);
    });
    process_result r = run({fifo, out, cfg});
    ended = true;
    writer.join();
    std::signal(SIGPIPE, SIG_DFL);
    expect_failure(r, "Memory allocation error\r\n");
    expect_untouched({out, cfg});
#endif
}

}  // namespace
