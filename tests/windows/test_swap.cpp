// The swap script end to end: a running "launcher" in an install folder writes and starts
// it and ends with code 9; the script keeps the old executable, moves "<exe>.new" over the
// executable and starts it. A new launcher that comes up (removes the marker) stays and the
// kept copy goes; one that ends with code 1 at once is replaced by the old executable,
// which starts with the rollback note. Either way the script deletes itself. Install and
// temp folders with blanks and letters outside any code page.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

using namespace wintest;

namespace {

struct SwapCase {
    const wchar_t *install; // folder name under a fresh temp folder
    const wchar_t *temp;    // the temp folder's name for the launcher (TMP and TEMP)
    bool fails_at_start;    // the new executable ends with code 1 before its first milestone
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
    if (c.fails_at_start)
        env.push_back(L"V5_TEST_FAIL_AT_START=1");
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
    if (c.fails_at_start) {
        EXPECT_EQ(read_file(started), narrow(exe) + "\n1");
        EXPECT_EQ(read_file(exe), helper) << "the old executable is not back byte for byte";
    } else {
        EXPECT_EQ(read_file(started), narrow(exe) + "\n");
        EXPECT_EQ(read_file(exe), new_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SwapScript,
    ::testing::Values(SwapCase{L"v5 install", L"tmp", false}, SwapCase{L"v5 J\x00fcrgen", L"tmp", false},
                      SwapCase{L"\x041b\x0430\x0443\x043d\x0447\x0435\x0440 v5", L"tmp", false},
                      SwapCase{L"Program Files (x86) & v5 J\x00fcrgen \x041b\x0430\x0443\x043d\x0447\x0435\x0440",
                               L"user temp", false},
                      SwapCase{L"plain", L"Temp J\x00fcrgen \x0416", false}, SwapCase{L"v5 install", L"tmp", true},
                      SwapCase{L"Program Files (x86) & v5 J\x00fcrgen \x041b\x0430\x0443\x043d\x0447\x0435\x0440",
                               L"user temp", true},
                      SwapCase{L"plain", L"Temp J\x00fcrgen \x0416", true}));
