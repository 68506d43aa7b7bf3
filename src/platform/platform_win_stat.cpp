#include "platform/platform.h"
#include "platform/win_text.h"

#include <windows.h>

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

} // namespace platform
