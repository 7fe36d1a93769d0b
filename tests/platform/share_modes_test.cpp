// How the tool's files are shared with other programs while it holds them.
// Only Windows has share modes; elsewhere these report themselves skipped.
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class share_modes : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        GTEST_SKIP() << "Windows only: share modes";
#endif
    }

    temp_dir dir;
    std::string path = dir.file("held.txt");
};

TEST_F(share_modes, an_output_being_written_may_be_read_but_not_written_elsewhere)
{
    platform::file_handle file;
    ASSERT_TRUE(platform::create_for_writing(path.c_str(), file));
    std::FILE* writer = std::fopen(path.c_str(), "r+b");
    std::FILE* reader = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(writer, nullptr);
    EXPECT_NE(reader, nullptr);
    if (writer)
        std::fclose(writer);
    if (reader)
        std::fclose(reader);
    EXPECT_TRUE(platform::close(file));
}

TEST_F(share_modes, the_input_being_read_may_be_replaced)
{
    write_bytes(path, "a b\r\n");
    platform::file_handle input, output;
    ASSERT_TRUE(platform::open_for_reading(path.c_str(), input));
    ASSERT_TRUE(platform::create_for_writing(path.c_str(), output));
    EXPECT_TRUE(platform::write_all(output, "new\r\n", 5));
    EXPECT_TRUE(platform::close(output));
    EXPECT_TRUE(platform::close(input));
    EXPECT_EQ(read_bytes(path), "new\r\n");
}

TEST_F(share_modes, a_file_held_for_writing_elsewhere_cannot_be_created)
{
    std::FILE* other = std::fopen(path.c_str(), "wb");
    ASSERT_NE(other, nullptr);
    platform::file_handle file;
    EXPECT_FALSE(platform::create_for_writing(path.c_str(), file));
    std::fclose(other);
    EXPECT_TRUE(platform::create_for_writing(path.c_str(), file));
    EXPECT_TRUE(platform::close(file));
}

}  // namespace
