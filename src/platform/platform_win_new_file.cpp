/*
 * Writes a new file under a temporary name in a folder and then moves it over its final name. The
 * calls run create, write, optionally sync, then land, or discard to drop the file. NewFile keeps
 * a pointer to the Folder given to create, so that Folder must outlive it and stay open until land
 * or discard is done.
 */
#include "platform/new_file.h"
#include "platform/win_text.h"

#include <utility>
#include <windows.h>

namespace platform {

namespace {

std::string last_error_text()
{
    return win::system_message(GetLastError());
}

HANDLE handle_of(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

Folder::~Folder()
{
    close();
}

bool Folder::open(const std::string &path)
{
    // Nothing to hold open here: files are made by their whole path.
    const DWORD attributes = GetFileAttributesW(win::widen(path).c_str());
    // A path that names a plain file fails too. On failure an earlier path_ and open_ stay as they
    // were.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    path_ = path;
    open_ = true;
    return true;
}

void Folder::close()
{
    path_.clear();
    open_ = false;
}

NewFile::~NewFile()
{
    // -1 is INVALID_HANDLE_VALUE as an integer and means no open handle. Only the handle is closed
    // here: the file stays on disk unless discard() ran.
    if (handle_ != -1)
        CloseHandle(handle_of(handle_));
}

bool NewFile::create(const Folder &folder, const std::string &name, unsigned)
{
    exists_ = false;
    if (!folder.is_open()) {
        error_ = "its folder is not open";
        return false;
    }
    // Others may read it meanwhile (the signature check opens it by name).
    const HANDLE h = CreateFileW(win::widen(folder.path() + '\\' + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Tells a name already taken, where another name may work, from other failures.
        exists_ = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error_ = last_error_text();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    folder_ = &folder;
    name_ = name;
    return true;
}

std::string NewFile::path() const
{
    return folder_ ? folder_->path() + '\\' + name_ : std::string();
}

bool NewFile::write(const char *data, std::size_t n)
{
    while (n > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB.
        const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(handle_of(handle_), data, want, &done, nullptr)) {
            error_ = last_error_text();
            return false;
        }
        data += done;
        n -= done;
    }
    return true;
}

bool NewFile::set_mode(unsigned)
{
    return true; // no POSIX permissions here
}

bool NewFile::sync()
{
    if (!FlushFileBuffers(handle_of(handle_))) {
        error_ = last_error_text();
        return false;
    }
    return true;
}

// Call sync() before this, as the handle is gone afterwards. If the move fails, name_ is kept, so
// discard() can still delete the file.
bool NewFile::land(const std::string &name, std::optional<FileStamp> *stamp)
{
    // An open file cannot be renamed here: closed first, then moved over the old one.
    if (!CloseHandle(handle_of(std::exchange(handle_, -1)))) {
        error_ = last_error_text();
        return false;
    }
    const std::string dest = folder_->path() + '\\' + name;
    if (!MoveFileExW(win::widen(path()).c_str(), win::widen(dest).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error_ = last_error_text();
        return false;
    }
    // With the name empty, a later discard() deletes nothing.
    name_.clear();
    if (stamp)
        *stamp = file_stamp(dest);
    return true;
}

void NewFile::discard()
{
    // Closed before the delete, since the handle was opened without FILE_SHARE_DELETE.
    if (handle_ != -1)
        CloseHandle(handle_of(std::exchange(handle_, -1)));
    if (!name_.empty())
        DeleteFileW(win::widen(path()).c_str());
    name_.clear();
}

} // namespace platform
