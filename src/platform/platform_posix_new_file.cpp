/*
 * Creates a file inside an already opened folder, fills it, and renames it to its final name
 * within that folder. Folder owns a directory descriptor and NewFile works relative to it, so the
 * directory's path is not looked up again. NewFile keeps a pointer to the Folder, which must stay
 * open until land() or discard() has run. The expected order is create(), write(), set_mode() or
 * sync() as needed, then land(), or discard() to give up.
 */
#include "platform/new_file.h"
#include "platform/posix_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

Folder::~Folder()
{
    close();
}

bool Folder::open(const std::string &path)
{
    // Drops the earlier descriptor first, so a failed reopen leaves the folder closed with an
    // empty path.
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    handle_ = fd;
    path_ = path;
    open_ = true;
    return true;
}

void Folder::close()
{
    if (open_)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
    path_.clear();
    open_ = false;
}

// Only the descriptor is released here: a file that was neither landed nor discarded stays on disk
// under its first name.
NewFile::~NewFile()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

bool NewFile::create(const Folder &folder, const std::string &name, unsigned mode)
{
    exists_ = false;
    if (!folder.is_open()) {
        error_ = "its folder is not open";
        return false;
    }
    // As the process's umask leaves `mode`. O_EXCL already refuses a link at the name;
    // O_NOFOLLOW says so once more.
    const int fd = ::openat(static_cast<int>(folder.handle_), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        // Lets the caller tell a taken name from other failures, for example to try another one.
        exists_ = errno == EEXIST;
        error_ = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    folder_ = &folder;
    name_ = name;
    return true;
}

std::string NewFile::path() const
{
    return folder_ ? folder_->path() + '/' + name_ : std::string();
}

bool NewFile::write(const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(static_cast<int>(handle_), data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            error_ = std::strerror(errno);
            return false;
        }
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // starts 4096 further on with 5904 left.
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool NewFile::set_mode(unsigned mode)
{
    if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool NewFile::sync()
{
    while (::fsync(static_cast<int>(handle_)) != 0) {
        if (errno == EINTR)
            continue;
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool NewFile::land(const std::string &name, std::optional<FileStamp> *stamp)
{
    const int dir = static_cast<int>(folder_->handle_);
    // Replaces whatever holds `name` in one step. On failure name_ is kept, so discard() can still
    // remove the file.
    if (::renameat(dir, name_.c_str(), dir, name.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // An empty name_ marks the file as landed; a later discard() then has nothing to unlink.
    name_.clear();
    if (stamp) {
        // Taken from the open file after the rename, which moves its change time: the
        // stamp of this very file, whatever has happened at its name meanwhile.
        struct stat st {};
        *stamp = ::fstat(static_cast<int>(handle_), &st) == 0 ? std::optional<FileStamp>(detail::stamp_of(st))
                                                              : std::nullopt;
    }
    // handle_ becomes -1 before the result is known, so the destructor cannot close the descriptor
    // again. A failure here is reported although the rename has already happened.
    if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

void NewFile::discard()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(std::exchange(handle_, -1)));
    if (!name_.empty())
        ::unlinkat(static_cast<int>(folder_->handle_), name_.c_str(), 0);
    name_.clear();
}

} // namespace platform
