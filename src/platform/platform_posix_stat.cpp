#include "platform/platform.h"
#include "platform/posix_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using detail::stamp_of;

std::optional<FileStamp> file_stamp(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return stamp_of(st);
}

bool list_folder(const std::string &dir, bool with_stamps, const std::function<void(const FolderEntry &)> &each)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    // Closed however the listing ends, also when `each` throws.
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(d, ::closedir);
    FileStamp stamp;
    while (const dirent *de = ::readdir(d)) {
        const char *name = de->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        FolderEntry e;
        e.name = name;
        unsigned char type = de->d_type;
        struct stat st {};
        bool have = false;
        if (type == DT_UNKNOWN) { // file systems that do not give the type in the listing
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = IFTODT(st.st_mode);
            have = !S_ISLNK(st.st_mode);
        }
        if (type == DT_LNK) {
            e.link = true;
            if (::fstatat(fd, name, &st, 0) != 0)
                continue;
            type = IFTODT(st.st_mode);
            have = true;
        }
        if (type == DT_DIR) {
            e.kind = FolderEntry::Kind::folder;
        } else if (type == DT_REG) {
            e.kind = FolderEntry::Kind::file;
            // Links followed, as file_stamp() does: an entry replaced since the listing is
            // stamped as what it is now, and no stamp when that is no regular file.
            if (with_stamps && (have || ::fstatat(fd, name, &st, 0) == 0) && S_ISREG(st.st_mode)) {
                stamp = stamp_of(st);
                e.stamp = &stamp;
            }
        }
        each(e);
    }
    return true;
}

} // namespace platform
