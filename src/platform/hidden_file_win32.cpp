#include "platform/hidden_file_win32.hpp"

#include "platform/hidden_name.hpp"

namespace platform {

bool create_hidden(const std::string& folder, const std::string& name, HANDLE& new_file, std::string& new_path)
{
    new_file = INVALID_HANDLE_VALUE;
    std::string claimed;
    if (!claim_hidden_name(name, claimed, [&](const char* candidate) {
            new_file = CreateFileA((folder + candidate).c_str(),
                                   GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (new_file != INVALID_HANDLE_VALUE)
                return claim_result::claimed;
            return GetLastError() == ERROR_FILE_EXISTS ? claim_result::taken : claim_result::failed;
        }))
        return false;
    new_path = folder + claimed;
    return true;
}

}  // namespace platform
