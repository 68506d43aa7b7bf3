// File systems of a test's own. A small one: a tmpfs mounted in a mount namespace that only the
// calling thread (and the threads and programs it starts afterwards) sees, so that nothing
// else on the machine ever sees it fill up. Needs the right to mount (root, as in CI);
// elsewhere the test says why it is skipped.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testenv {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` at the existing empty folder `dir`. error() is empty when
    // it worked.
    SmallDisk(const QString &dir, long long bytes) : dir_(QFile::encodeName(dir).toStdString())
    {
        if (unshare(CLONE_NEWNS) != 0) {
            error_ = std::string("cannot make a mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here may reach the namespace the rest of the machine sees.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    const std::string &error() const { return error_; }

    // Writes a filler file into the file system until no byte more fits. True when the
    // system refused with "no space left".
    static bool fill(const QString &dir)
    {
        const std::string path = QFile::encodeName(dir + QStringLiteral("/filler")).toStdString();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        int err = 0;
        for (;;) {
            const ssize_t n = write(fd, block.constData(), static_cast<size_t>(block.size()));
            if (n < 0) {
                err = errno;
                break;
            }
            if (n < block.size()) {
                // The last bytes that fitted; the next write says why no more do.
                continue;
            }
        }
        close(fd);
        return err == ENOSPC;
    }

private:
    std::string dir_;
    std::string error_;
    bool mounted_ = false;
};

// Makes a folder read-only for this thread (and what it starts) the way root, too, has to
// respect: the folder bind-mounted read-only over itself in a mount namespace of its own.
// Without the right to mount (not root), the folder's write permission is taken away
// instead, which binds everyone but root.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &dir) : dir_(QFile::encodeName(dir).toStdString())
    {
        if (geteuid() != 0) {
            chmodded_ = chmod(dir_.c_str(), 0555) == 0;
            if (!chmodded_)
                error_ = std::string("cannot take the write permission away: ") + std::strerror(errno);
            return;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error_ = std::string("cannot bind-mount the folder: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            error_ = std::string("cannot make the mount read-only: ") + std::strerror(errno);
    }
    ~ReadOnlyFolder()
    {
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
        if (chmodded_)
            chmod(dir_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    const std::string &error() const { return error_; }

private:
    std::string dir_;
    std::string error_;
    bool mounted_ = false;
    bool chmodded_ = false;
};

} // namespace testenv
