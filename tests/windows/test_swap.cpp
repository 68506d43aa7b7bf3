// The swap script end to end: a running "launcher" in an install folder writes and starts
// it and ends with code 9; the script keeps the old executable, moves "<exe>.new" over the
// executable and starts it. A new launcher that comes up (removes the marker) stays and the
// kept copy goes, and so does it for one still running after the wait without its
// milestone, even when that one ends later; one that ends with code 1 at once is replaced
// by the old executable, which starts with the rollback note. Either way the script
// deletes itself. Install and
// temp folders with blanks and letters outside any code page.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

using namespace wintest;

namespace {

struct SwapCase {
    const wchar_t *install;  // folder name under a fresh temp folder
    const wchar_t *temp;     // the temp folder's name for the launcher (TMP and TEMP)
    const wchar_t *at_start; // the new executable: "up" (reaches its milestone), "fail" (ends
                             // with code 1 at once), "hang" (no milestone, ends after 25 s)
};

class SwapScript : public ::testing::TestWithParam<SwapCase> {};

} // namespace

TEST_P(SwapScript, KeepsANewLauncherThatComesUpAndRollsBackOneThatEndsAtStart)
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
    std::vector<std::wstring> env = {L"TMP=" + temp, L"TEMP=" + temp};
    env.push_back(std::wstring(L"V5_TEST_AT_START=") + c.at_start);
    const bool fails = std::wstring(c.at_start) == L"fail";
    start(old_launcher, exe, {L"swap"}, env);
    ASSERT_TRUE(old_launcher.wait(15000));
    ASSERT_EQ(old_launcher.exit_code(), 9u) << old_launcher.out() << old_launcher.err();
    const std::wstring script = temp + L"\\v5_update.bat";
    EXPECT_NE(old_launcher.out().find("script=" + narrow(script)), std::string::npos) << old_launcher.out();

    // The script waits about two seconds, then moves and starts; a rollback takes up to a
    // few polls more.
    const std::wstring started = install + L"\\started.txt";
    const DWORD start_tick = GetTickCount();
    while (!(file_exists(started) && !file_exists(script)) && GetTickCount() - start_tick < 60000)
        Sleep(100);
    ASSERT_TRUE(file_exists(started)) << "no launcher started; script was:\n" << read_file(script);
    Sleep(200);
    EXPECT_FALSE(file_exists(script)) << "the script did not delete itself";
    EXPECT_FALSE(file_exists(exe + L".new"));
    EXPECT_FALSE(file_exists(exe + L".old")) << "the kept old executable is still there";
    EXPECT_FALSE(file_exists(temp + L"\\v5_update.pending"));
    EXPECT_FALSE(file_exists(temp + L"\\v5_update.ended"));
    // Started under the executable's own name, with the rollback note only after a rollback.
    if (fails) {
        EXPECT_EQ(read_file(started), narrow(exe) + "\n1");
        EXPECT_EQ(read_file(exe), helper) << "the old executable is not back byte for byte";
    } else {
        EXPECT_EQ(read_file(started), narrow(exe) + "\n");
        EXPECT_EQ(read_file(exe), new_bytes);
    }
    if (std::wstring(c.at_start) == L"hang") {
        // Its end after the wait changes nothing.
        Sleep(26000);
        EXPECT_EQ(read_file(exe), new_bytes);
        EXPECT_FALSE(file_exists(temp + L"\\v5_update.ended"));
        EXPECT_FALSE(file_exists(temp + L"\\v5_update.late"));
        EXPECT_EQ(read_file(started), narrow(exe) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SwapScript,
    ::testing::Values(SwapCase{L"v5 install", L"tmp", L"up"}, SwapCase{L"v5 J\x00fcrgen", L"tmp", L"up"},
                      SwapCase{L"\x041b\x0430\x0443\x043d\x0447\x0435\x0440 v5", L"tmp", L"up"},
                      SwapCase{L"Program Files (x86) & v5 J\x00fcrgen \x041b\x0430\x0443\x043d\x0447\x0435\x0440",
                               L"user temp", L"up"},
                      SwapCase{L"plain", L"Temp J\x00fcrgen \x0416", L"up"}, SwapCase{L"v5 install", L"tmp", L"fail"},
                      SwapCase{L"Program Files (x86) & v5 J\x00fcrgen \x041b\x0430\x0443\x043d\x0447\x0435\x0440",
                               L"user temp", L"fail"},
                      SwapCase{L"plain", L"Temp J\x00fcrgen \x0416", L"fail"},
                      SwapCase{L"v5 J\x00fcrgen \x0416", L"tmp", L"hang"}));
