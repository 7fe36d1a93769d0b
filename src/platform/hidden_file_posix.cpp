#include "platform/hidden_file_posix.hpp"

#include "platform/attributes_posix.hpp"
#include "platform/hidden_name.hpp"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>

namespace platform {

int open_list_folder(const walked& at)
{
    acting_as rights(at.as);
    if (!rights.permits(at.folder.get(), at.folder_info, to_read))
        return -1;
    descriptor folder(open_at(at.folder.get(), ".", O_RDONLY | O_DIRECTORY));
    int flags = 0;
    if (!folder || !file_flags(folder.get(), flags) || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)))
        return -1;
    return folder.release();
}

bool create_hidden(int folder, const std::string& name, mode_t mode, const acting& as, descriptor& file,
                   std::string& hidden)
{
    acting_as rights(as);
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !rights.permits(folder, info, to_write | to_search))
        return false;
    return claim_hidden_name(name, hidden, [&](const char* candidate) {
        file.reset(open_at(folder, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
        return file ? claim_result::claimed : errno == EEXIST ? claim_result::taken : claim_result::failed;
    });
}

}  // namespace platform
