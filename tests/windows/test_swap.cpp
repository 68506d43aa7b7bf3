// The swap script end to end: a running "launcher" in an install folder writes and starts
// it and ends with code 9; the script moves "<exe>.new" over the executable, starts it and
// deletes itself. Install and temp folders with blanks and letters outside any code page.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

using namespace wintest;

namespace {

struct SwapCase {
    const wchar_t *install; // folder name under a fresh temp folder
    const wchar_t *temp;    // the temp folder's name for the launcher (TMP and TEMP)
};

class SwapScript : public ::testing::TestWithParam<SwapCase> {};

} // namespace

TEST_P(SwapScript, MovesTheNewExecutableOverTheOldAndStartsIt)
{
    const SwapCase c = GetParam();
    const std::wstring install = fresh_dir(c.install);
    const std::wstring temp = fresh_dir(c.temp);
    const std::wstring exe = install + L"\\vorlan5-launcher.exe";
    const std::string helper = read_file(helper_path());
    ASSERT_FALSE(helper.empty());
    // The old launcher is the helper itself; the new one the same program with a tail, so
    // that the two files differ.
    const std::string new_bytes = helper + std::string("\0new launcher build\0", 20);
    write_file(exe, helper);
    write_file(exe + L".new", new_bytes);

    Child old_launcher;
    start(old_launcher, exe, {L"swap"}, {L"TMP=" + temp, L"TEMP=" + temp});
    ASSERT_TRUE(old_launcher.wait(15000));
    ASSERT_EQ(old_launcher.exit_code(), 9u) << old_launcher.out() << old_launcher.err();
    const std::wstring script = temp + L"\\v5_update.bat";
    EXPECT_NE(old_launcher.out().find("script=" + narrow(script)), std::string::npos) << old_launcher.out();

    // The script waits about two seconds, then moves and starts.
    const std::wstring started = install + L"\\started.txt";
    const DWORD start_tick = GetTickCount();
    while (!(file_exists(started) && !file_exists(script)) && GetTickCount() - start_tick < 20000)
        Sleep(100);
    ASSERT_TRUE(file_exists(started)) << "the new launcher did not start; script was:\n" << read_file(script);
    Sleep(200);
    EXPECT_EQ(read_file(started), narrow(exe)); // started under the executable's own name
    EXPECT_EQ(read_file(exe), new_bytes);
    EXPECT_FALSE(file_exists(exe + L".new"));
    EXPECT_FALSE(file_exists(script)) << "the script did not delete itself";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SwapScript,
    ::testing::Values(SwapCase{L"v5 install", L"tmp"}, SwapCase{L"v5 J\x00fcrgen", L"tmp"},
                      SwapCase{L"\x041b\x0430\x0443\x043d\x0447\x0435\x0440 v5", L"tmp"},
                      SwapCase{L"Program Files (x86) & v5 J\x00fcrgen \x041b\x0430\x0443\x043d\x0447\x0435\x0440",
                               L"user temp"},
                      SwapCase{L"plain", L"Temp J\x00fcrgen \x0416"}));
