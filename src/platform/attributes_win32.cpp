#include "platform/attributes_win32.hpp"

namespace platform {

DWORD attributes_to_keep(const BY_HANDLE_FILE_INFORMATION& info)
{
    constexpr DWORD kept =
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return info.dwFileAttributes & kept;
}

bool give_attributes(const std::string& path, DWORD attributes)
{
    return attributes == 0 || SetFileAttributesA(path.c_str(), attributes);
}

}  // namespace platform
