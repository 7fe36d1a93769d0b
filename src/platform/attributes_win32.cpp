#include "platform/attributes_win32.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>

namespace platform {

namespace {

constexpr SECURITY_INFORMATION carried =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A file's security, as the system gives it, and in its text form.
struct security {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    std::string text;

    security() = default;
    security(const security&) = delete;
    security& operator=(const security&) = delete;
    ~security() { LocalFree(descriptor); }
};

bool read_security(HANDLE file, security& s)
{
    LPSTR text = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, carried, &s.owner, &s.group, &s.dacl, nullptr, &s.descriptor) !=
            ERROR_SUCCESS ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(s.descriptor, SDDL_REVISION_1, carried, &text, nullptr))
        return false;
    s.text = text;
    LocalFree(text);
    return true;
}

bool carry_security(HANDLE old, HANDLE new_file, const std::string& new_path)
{
    security old_security;
    security given;
    if (!read_security(old, old_security) || !read_security(new_file, given))
        return false;
    if (given.text == old_security.text)
        return true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(old_security.descriptor, &control, &revision))
        return false;
    SECURITY_INFORMATION dacl =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // The owner and group take a handle of their own, which may be refused.
    HANDLE owner_handle = CreateFileA(new_path.c_str(), READ_CONTROL | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool set =
        owner_handle != INVALID_HANDLE_VALUE &&
        SetSecurityInfo(owner_handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                        old_security.owner, old_security.group, nullptr, nullptr) == ERROR_SUCCESS &&
        SetSecurityInfo(new_file, SE_FILE_OBJECT, dacl, nullptr, nullptr, old_security.dacl, nullptr) == ERROR_SUCCESS;
    if (owner_handle != INVALID_HANDLE_VALUE)
        CloseHandle(owner_handle);
    security now;
    return set && read_security(new_file, now) && now.text == old_security.text;
}

bool carry_creation_time(HANDLE old, HANDLE new_file)
{
    FILE_BASIC_INFO was{};
    if (!GetFileInformationByHandleEx(old, FileBasicInfo, &was, sizeof was))
        return false;
    FILE_BASIC_INFO times{};  // the other times and the attributes: 0, as they are
    times.CreationTime = was.CreationTime;
    return SetFileInformationByHandle(new_file, FileBasicInfo, &times, sizeof times) != 0;
}

std::wstring wide(const std::string& path)
{
    int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring text(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, text.data(), length);
    text.resize(text.size() - 1);
    return text;
}

bool copy_stream(const std::wstring& from, const std::wstring& to)
{
    HANDLE source = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return false;
    HANDLE target =
        CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool copied = target != INVALID_HANDLE_VALUE && copy_rest(source, target);
    CloseHandle(source);
    return target != INVALID_HANDLE_VALUE && CloseHandle(target) && copied;
}

// The named streams (`:Zone.Identifier`, say); none where the file system
// keeps no streams (FAT, exFAT) or the system does not tell them (wine).
bool carry_streams(const std::string& old_path, const std::string& new_path)
{
    const std::wstring from = wide(old_path);
    const std::wstring to = wide(new_path);
    WIN32_FIND_STREAM_DATA stream;
    HANDLE found = FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &stream, 0);
    if (found == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
               error == ERROR_NOT_SUPPORTED;
    }
    bool copied = true;
    bool more = true;
    while (copied && more) {
        if (std::wcscmp(stream.cStreamName, L"::$DATA") != 0)
            copied = copy_stream(from + stream.cStreamName, to + stream.cStreamName);
        more = FindNextStreamW(found, &stream) != 0;
    }
    copied = copied && GetLastError() == ERROR_HANDLE_EOF;
    FindClose(found);
    return copied;
}

}  // namespace

DWORD attributes_to_keep(const BY_HANDLE_FILE_INFORMATION& info)
{
    constexpr DWORD carried =
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return info.dwFileAttributes & carried;
}

bool give_kept_attributes(const std::string& path, DWORD attributes)
{
    return attributes == 0 || SetFileAttributesA(path.c_str(), attributes);
}

bool carry_security_and_streams(HANDLE old, const std::string& old_path, HANDLE new_file, const std::string& new_path)
{
    return carry_security(old, new_file, new_path) && carry_creation_time(old, new_file) &&
           carry_streams(old_path, new_path);
}

}  // namespace platform
