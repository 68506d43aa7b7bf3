// file_stamp on Windows: size, last write time, ChangeTime, volume serial and file index of
// files in a folder with a blank and letters outside any code page.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace wintest;

namespace {

platform::FileStamp stamp(const std::wstring &path)
{
    const std::optional<platform::FileStamp> s = platform::file_stamp(narrow(path));
    if (!s)
        throw std::runtime_error("no stamp for " + narrow(path));
    return *s;
}

FILETIME last_write(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

void set_last_write(const std::wstring &path, const FILETIME &t)
{
    const HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

} // namespace

TEST(FileStamp, TellsChangedReplacedAndMissingFilesApart)
{
    const std::wstring dir = fresh_dir(L"stamp \u00e9\u4e2d");
    const std::wstring file = dir + L"\\a \u0394.bin";
    write_file(file, "alpha");
    const platform::FileStamp first = stamp(file);
    EXPECT_EQ(first.size, 5u);
    EXPECT_NE(first.index, 0u);
    EXPECT_GT(first.modified_ns, 1000000000ll * 1600000000); // after 2020, in Unix time
    EXPECT_EQ(stamp(file).index, first.index);

    // Changed in place with its last write time put back: the change time moves.
    const FILETIME written = last_write(file);
    Sleep(50);
    write_file(file, "ALPHA");
    set_last_write(file, written);
    const platform::FileStamp changed = stamp(file);
    EXPECT_EQ(changed.size, first.size);
    EXPECT_EQ(changed.modified_ns, first.modified_ns);
    EXPECT_NE(changed.changed_ns, first.changed_ns);

    // Replaced by another file of the same size and last write time: another index.
    const std::wstring other = dir + L"\\other";
    write_file(other, "bravo");
    set_last_write(other, written);
    ASSERT_TRUE(MoveFileExW(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    const platform::FileStamp replaced = stamp(file);
    EXPECT_EQ(replaced.size, first.size);
    EXPECT_EQ(replaced.modified_ns, first.modified_ns);
    EXPECT_NE(replaced.index, first.index);
    EXPECT_EQ(replaced.device, first.device);

    EXPECT_FALSE(platform::file_stamp(narrow(dir)).has_value());
    EXPECT_FALSE(platform::file_stamp(narrow(dir + L"\\missing")).has_value());
}
