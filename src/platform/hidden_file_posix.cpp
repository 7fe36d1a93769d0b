#include "platform/hidden_file_posix.hpp"

#include "platform/attributes_posix.hpp"
#include "platform/hidden_name.hpp"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>

namespace platform {

int open_list_folder(const walked& at)
{
    descriptor folder(open_at(at.folder.get(), ".", O_RDONLY | O_DIRECTORY));
    int flags = 0;
    if (!folder || !file_flags(folder.get(), flags) || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)))
        return -1;
    return folder.release();
}

bool create_hidden(int folder, const std::string& name, descriptor& file, std::string& hidden)
{
    return claim_hidden_name(name, hidden, [&](const char* candidate) {
        file.reset(open_at(folder, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        return file ? claim_result::claimed : errno == EEXIST ? claim_result::taken : claim_result::failed;
    });
}

}  // namespace platform
