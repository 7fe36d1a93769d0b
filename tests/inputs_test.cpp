// End to end: an input that cannot be opened or read, or that holds no
// valid list, ends the run before any output is touched.
#include "support/tool_test.hpp"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST_F(tool_test, an_unopenable_input_is_reported_before_any_output)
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

TEST_F(tool_test, an_invalid_line_rejects_the_whole_file)
{
    write_bytes(in, "a 1\r\nb 2\r\nc\r\nd 4\r\n");
    make_untouched({out, cfg});
    expect_failure(run({in, out, cfg}), "Invalid input file\r\n");
    expect_untouched({out, cfg});
}

TEST_F(tool_test, a_list_without_entries_ends_before_any_file_is_opened)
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

TEST_F(tool_test, a_failed_read_is_reported_and_no_output_touched)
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

}  // namespace
