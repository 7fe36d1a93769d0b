// The platform layer's promises, tried on the system the tests run on.
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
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
        platform::file_handle file;
        ASSERT_TRUE(platform::create_for_writing(dir.file("out").c_str(), file));
        EXPECT_TRUE(platform::write_all(file, bytes.data(), size));
        EXPECT_TRUE(platform::close(file));
        EXPECT_TRUE(read_bytes(dir.file("out")) == bytes) << size << " bytes";
    }
}

TEST(platform_files, read_reports_the_end_of_the_file_and_a_failed_read)
{
    temp_dir dir;
    write_bytes(dir.file("in"), "abc");
    platform::file_handle file;
    ASSERT_TRUE(platform::open_for_reading(dir.file("in").c_str(), file));
    char buffer[8];
    EXPECT_EQ(platform::read(file, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(platform::read(file, buffer, sizeof buffer), 0);
    EXPECT_TRUE(platform::close(file));
    EXPECT_EQ(platform::read(file, buffer, sizeof buffer), -1);  // closed
    EXPECT_FALSE(platform::close(file));  // closing it again fails
}

TEST(platform_files, a_directory_or_a_missing_file_does_not_open)
{
    temp_dir dir;
    platform::file_handle file;
#ifndef _WIN32
    int lowest = ::open("/dev/null", O_RDONLY);  // the lowest free descriptor
    ::close(lowest);
#endif
    EXPECT_FALSE(platform::open_for_reading(dir.path().string().c_str(), file));
    EXPECT_FALSE(platform::open_for_reading(dir.file("missing").c_str(), file));
    EXPECT_FALSE(platform::create_for_writing(dir.file("no/folder").c_str(), file));
#ifndef _WIN32
    int next = ::open("/dev/null", O_RDONLY);  // none was left open
    EXPECT_EQ(next, lowest);
    ::close(next);
#endif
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
#ifndef _WIN32
    unsigned char resident;
    EXPECT_EQ(::mincore(block, 4096, &resident), -1);  // no longer mapped
    EXPECT_EQ(errno, ENOMEM);
#endif
}

}  // namespace
