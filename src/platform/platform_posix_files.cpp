#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {

bool move_no_replace(const std::string &from, const std::string &to, bool *already_exists)
{
    if (already_exists)
        *already_exists = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without no-replace renames: a hard link fails the same way when the
        // name is taken, and the old name goes once the new one holds the file.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        err = errno;
    }
    if (already_exists)
        *already_exists = err == EEXIST;
    return false;
}

} // namespace platform

namespace platform {

bool start_file_manager(const std::string &folder)
{
    // xdg-open is both the shell's folder action and the file manager here.
    return open_folder(folder);
}

} // namespace platform
