// start_file_manager on Windows: "explorer" is started with the folder as its one argument.
// A stand-in explorer.exe in the current directory, which the program search tries before
// the system folder, notes the argument; starting the real one needs a desktop.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <string>

using namespace wintest;

TEST(FileManager, GetsTheFolderAsItsOneArgument)
{
    const std::wstring dir = fresh_dir(L"fm \u00e9");
    ASSERT_TRUE(
        CopyFileW((program_dir() + L"\\v5_fake_explorer.exe").c_str(), (dir + L"\\explorer.exe").c_str(), TRUE));
    const std::wstring log = dir + L"\\asked.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"V5_FAKE_EXPLORER_LOG", log.c_str()));
    wchar_t saved[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));

    const std::string folders[] = {
        narrow(dir),                              // a blank and a non-ASCII letter
        narrow(dir) + "\\",                       // a trailing backslash before the closing quote
        narrow(fresh_dir(L"plain")),              // nothing to quote
        narrow(fresh_dir(L"\u0436\u0443\u0440")), // Cyrillic only
    };
    for (const std::string &folder : folders) {
        SCOPED_TRACE(folder);
        DeleteFileW(log.c_str());
        ASSERT_TRUE(platform::start_file_manager(folder));
        bool noted = false;
        for (int i = 0; i < 200 && !noted; ++i) {
            noted = file_exists(log);
            if (!noted)
                Sleep(50);
        }
        ASSERT_TRUE(noted);
        EXPECT_EQ(read_file(log), folder + "\n");
    }
    SetCurrentDirectoryW(saved);
}
