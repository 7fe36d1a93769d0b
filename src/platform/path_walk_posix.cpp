#include "platform/path_walk_posix.hpp"

#include <cerrno>

#include <fcntl.h>

namespace platform {

namespace {

// The folder `path` names, relative to `base`. One that may be searched but
// not read is held without the right to read it, and can take no sync.
int open_folder(int base, const std::string& path)
{
    int fd = open_at(base, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno == EACCES)
        fd = open_at(base, path.c_str(), O_PATH | O_DIRECTORY);
    return fd;
}

// Symlinks a place may go through, as the kernel allows a path.
constexpr int link_limit = 40;

}  // namespace

bool locate(const char* path, place& at)
{
    std::string rest = path;
    descriptor folder;
    int base = AT_FDCWD;
    for (int links = 0; links <= link_limit; ++links) {
        std::size_t slash = rest.rfind('/');
        std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
        if (name.empty() || name == "." || name == "..")
            return false;  // a folder, not a file
        descriptor next(open_folder(base, slash == std::string::npos ? "." : rest.substr(0, slash + 1)));
        if (!next)
            return false;
        folder = std::move(next);
        base = folder.get();
        struct stat info;
        if (::fstatat(base, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (!S_ISLNK(info.st_mode)) {
            at.folder = std::move(folder);
            at.name = name;
            return true;
        }
        std::string target;
        if (!read_link(base, name.c_str(), target))
            return false;
        rest = target;  // relative to `base`, or from the root
    }
    return false;
}

bool was_input_place(const place& at, const open_input& input)
{
    struct stat now;
    struct stat then;
    return input.folder != no_handle && at.name == input.name && ::fstat(at.folder.get(), &now) == 0 &&
           ::fstat(static_cast<int>(input.folder), &then) == 0 && same_file(now, then);
}

bool holds(const place& at, const struct stat& file)
{
    struct stat there;
    return ::fstatat(at.folder.get(), at.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(there, file);
}

}  // namespace platform
