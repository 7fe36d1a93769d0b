#include "platform/overwrite_win32.hpp"

#include "platform/handle_win32.hpp"

#include <vector>

namespace platform {

bool copy_into(const std::string& from, const std::string& to)
{
    HANDLE source = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return false;
    HANDLE target = CreateFileA(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    bool copied = target != INVALID_HANDLE_VALUE;
    std::vector<char> buffer(std::size_t{256} << 10);
    for (DWORD got = 1; copied && got > 0;) {
        copied = ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
                 write_all(file_of(target), buffer.data(), got);
    }
    CloseHandle(source);
    copied = copied && FlushFileBuffers(target);
    return target != INVALID_HANDLE_VALUE && CloseHandle(target) && copied;
}

}  // namespace platform
