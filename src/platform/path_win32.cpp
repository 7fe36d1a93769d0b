#include "platform/path_win32.hpp"

namespace platform {

file_id id_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool names_file(const std::string& path, const file_id& id)
{
    HANDLE probe = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(probe, &info) && id_of(info) == id;
    CloseHandle(probe);
    return same;
}

std::string full_path(const char* path)
{
    // The first call counts the closing NUL, the second does not: "C:\a.txt" gives 9, then 8, so
    // the resize drops the NUL.
    std::string full(GetFullPathNameA(path, 0, nullptr, nullptr), '\0');
    full.resize(GetFullPathNameA(path, static_cast<DWORD>(full.size()), full.data(), nullptr));
    return full;
}

std::string final_path(HANDLE file)
{
    constexpr DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD got = GetFinalPathNameByHandleA(file, path.data(), static_cast<DWORD>(path.size()), form);
        if (got == 0)
            return "";
        // A result below the buffer size is the length written; otherwise nothing usable was
        // written and the loop asks again.
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        path.resize(got + 1);  // the size it needs, with or without its NUL
    }
    // The name comes as "\\?\C:\..." or "\\?\UNC\server\...": given
    // back in the form the rest of the paths take.
    if (path.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + path.substr(8);
    // Must follow the UNC test, since this shorter prefix matches those names too and would leave
    // "UNC\server\...".
    if (path.rfind("\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

bool names_input(const char* path, const std::string& place, const file_id& id, const std::string& input_place)
{
    return names_file(path, id) || (!place.empty() && lstrcmpiA(place.c_str(), input_place.c_str()) == 0);
}

}  // namespace platform
