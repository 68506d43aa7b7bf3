#include "platform/platform.h"
#include "platform/win_text.h"

#include <windows.h>

#include <memory>

namespace platform {

namespace {

// FILETIME / LARGE_INTEGER ticks (100 ns since 1601) as nanoseconds since 1970.
std::int64_t unix_ns(std::uint64_t ticks)
{
    constexpr std::uint64_t EPOCH_TICKS = 116444736000000000ull;
    return (static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(EPOCH_TICKS)) * 100;
}

std::uint64_t ticks(const FILETIME &t)
{
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

} // namespace

std::optional<FileStamp> file_stamp(const std::string &path)
{
    // Attributes only: no read access asked, and every sharing mode, so a file that
    // another program holds open still gives its stamp.
    const HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool ok =
        GetFileInformationByHandle(h, &info) && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(h);
    if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp s;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.modified_ns = unix_ns(ticks(info.ftLastWriteTime));
    // ChangeTime moves with every change of content or attributes, even when the last
    // write time is set back.
    s.changed_ns = unix_ns(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
    s.device = info.dwVolumeSerialNumber;
    s.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return s;
}

bool list_folder(const std::string &dir, bool with_stamps, const std::function<void(const FolderEntry &)> &each)
{
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileExW(win::widen(dir + "\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Closed however the listing ends, also when `each` throws.
    const std::unique_ptr<void, BOOL(WINAPI *)(HANDLE)> listing(h, FindClose);
    do {
        const std::wstring wide = found.cFileName;
        if (wide == L"." || wide == L"..")
            continue;
        const std::string name = win::narrow(wide);
        const std::string path = dir + "\\" + name;
        FolderEntry e;
        e.name = name;
        DWORD attributes = found.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            e.link = true;
            attributes = GetFileAttributesW(win::widen(path).c_str()); // the target's
            if (attributes == INVALID_FILE_ATTRIBUTES)
                continue;
        }
        // The listing has no change time nor file index: a stamp is taken as file_stamp()
        // takes it.
        std::optional<FileStamp> stamp;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            e.kind = FolderEntry::Kind::folder;
        } else if (!(attributes & FILE_ATTRIBUTE_DEVICE)) {
            e.kind = FolderEntry::Kind::file;
            if (with_stamps && (stamp = file_stamp(path)))
                e.stamp = &*stamp;
        }
        each(e);
    } while (FindNextFileW(h, &found));
    return true;
}

} // namespace platform
