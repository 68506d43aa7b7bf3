// Files made for writing that did not exist before: the update run's partial files, written
// beside their destination and landed over it in one step once complete.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A folder that new files are made in. Where the system has handles for folders, it is held
// open, so that each file made there costs no walk along the folder's path.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // `path` as for file_stamp(). False when it cannot be opened.
    bool open(const std::string &path);
    void close();
    bool is_open() const { return open_; }
    const std::string &path() const { return path_; }

private:
    friend class NewFile;
    std::intptr_t handle_ = -1;
    std::string path_;
    bool open_ = false;
};

class NewFile {
public:
    NewFile() = default;
    // Closes the file; it stays where it is unless discard() was called.
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Creates `name` in `folder`, failing when anything of that name is there already, a
    // link included, which is never followed (exists() then tells so). The folder must stay
    // open until the file has landed or been discarded. `mode`: POSIX permissions before the
    // umask (ignored on Windows).
    bool create(const Folder &folder, const std::string &name, unsigned mode = 0666);
    bool exists() const { return exists_; }
    // The file's whole path.
    std::string path() const;
    // Every byte, unbuffered: what was written is in the file for anyone who reads it.
    bool write(const char *data, std::size_t n);
    // Sets the file's POSIX permissions, whatever the umask (nothing to do on Windows).
    bool set_mode(unsigned mode);
    // Waits until what was written is on the disk: a failure the system only reports then
    // (a full or failing disk) shows here, before the file lands over an older one.
    bool sync();
    // Renames the file over `name` in its folder (replacing a file there) and closes it.
    // `stamp` gets the file's stamp as it landed, as file_stamp() gives it, or none when it
    // could not be taken.
    bool land(const std::string &name, std::optional<FileStamp> *stamp = nullptr);
    // Closes and removes the file, unless it has landed.
    void discard();
    // What the last failing call met, in the system's words.
    const std::string &error() const { return error_; }

private:
    std::intptr_t handle_ = -1;
    const Folder *folder_ = nullptr;
    std::string name_; // empty once landed or discarded
    bool exists_ = false;
    std::string error_;
};

} // namespace platform
