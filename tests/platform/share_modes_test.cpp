// How the tool's files are shared with other programs while it holds them.
// Only Windows has share modes; elsewhere these report themselves skipped.
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "support/other_input.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Calling GTEST_SKIP in SetUp keeps a test's body from running, so the bodies need no platform
// checks. GoogleTest builds a fresh fixture for each test, giving each its own directory.
class share_modes : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        GTEST_SKIP() << "Windows only: share modes";
#endif
    }

    temp_dir dir;
    // Must stay declared after dir, since members are initialised in declaration order.
    std::string path = dir.file("held.txt");
};

TEST_F(share_modes, an_output_being_written_may_be_read_but_not_written_elsewhere)
{
    platform::output_file out;
    ASSERT_TRUE(platform::open_output(path.c_str(), other_input(), out));
    std::FILE* writer = std::fopen(path.c_str(), "r+b");
    std::FILE* reader = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(writer, nullptr);
    EXPECT_NE(reader, nullptr);
    if (writer)
        std::fclose(writer);
    if (reader)
        std::fclose(reader);
    EXPECT_TRUE(platform::close_output(out, platform::close_action::commit));
}

TEST_F(share_modes, the_input_being_read_may_be_replaced)
{
    write_bytes(path, "a b\r\n");
    platform::output_file output;
    platform::input input = platform::open_input_file(path.c_str());
    ASSERT_TRUE(input);
    ASSERT_TRUE(platform::open_output(path.c_str(), other_input(), output));
    EXPECT_TRUE(platform::write_all(output.file, "new\r\n", 5));
    EXPECT_TRUE(platform::close_output(output, platform::close_action::commit));
    input.reset();
    EXPECT_EQ(read_bytes(path), "new\r\n");
}

TEST_F(share_modes, a_file_held_for_writing_elsewhere_cannot_be_created)
{
    std::FILE* other = std::fopen(path.c_str(), "wb");
    ASSERT_NE(other, nullptr);
    platform::output_file out;
    EXPECT_FALSE(platform::open_output(path.c_str(), other_input(), out));
    std::fclose(other);
    EXPECT_TRUE(platform::open_output(path.c_str(), other_input(), out));
    EXPECT_TRUE(platform::close_output(out, platform::close_action::commit));
}

}  // namespace
