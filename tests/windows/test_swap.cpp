// The swap script end to end: a running "launcher" in an install folder, started there as a
// shortcut starts it, writes and starts the script and ends with code 9; the script waits
// for it to be gone, keeps the old executable, moves "<exe>.new" over the executable and
// starts it. A new launcher that reaches its milestone stays and the kept copy goes, even
// when that takes 20 s; one that ends before it (at once, or after 20 s) is replaced by the
// old executable, which starts with the rollback note. An executable held open by another
// program is moved once that lets go; held until the script gives up, the old one stays and
// starts. Every
// case ends with one whole program in place and started, and the script gone. Install and
// temp folders with blanks, "&", "(", "^" and letters outside any code page; a "ping.bat"
// in the install and temp folders that must never run.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <functional>

using namespace wintest;

namespace {

constexpr DWORD HELD_FOR_GOOD = ~0u;

struct SwapCase {
    const wchar_t *install;  // folder name under a fresh temp folder
    const wchar_t *temp;     // the temp folder's name for the launcher (TMP and TEMP)
    const wchar_t *at_start; // the new executable: "up" (reaches its milestone), "fail" (ends
                             // with code 1 at once), "slow" (milestone after 20 s), "late"
                             // (ends with code 1 after 20 s, no milestone)
    DWORD old_ms = 500;      // how long the old launcher lives after starting the script
    DWORD held_ms = 0;       // how long after the old one's end something holds the executable;
                             // HELD_FOR_GOOD: until a launcher has started
    bool ping_bat = false;   // a ping.bat in the install and temp folders

    // The program expected in place and started, and its rollback note.
    bool new_kept() const
    {
        const std::wstring s = at_start;
        return (s == L"up" || s == L"slow") && held_ms != HELD_FOR_GOOD;
    }
    std::string note() const
    {
        if (held_ms == HELD_FOR_GOOD)
            return "unswapped";
        return new_kept() ? "" : "1";
    }
};

class SwapScript : public ::testing::TestWithParam<SwapCase> {};

bool wait_until(const std::function<bool()> &done, DWORD ms)
{
    const DWORD start_tick = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start_tick > ms)
            return done();
        Sleep(100);
    }
    return true;
}

} // namespace

TEST_P(SwapScript, EndsWithOneWholeProgramInPlaceAndStarted)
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
    if (c.ping_bat) {
        for (const std::wstring &dir : {install, temp})
            write_file(dir + L"\\ping.bat", "@echo off\r\necho ran> \"%~dp0pinged.txt\"\r\n");
    }
    // Another program (a virus scan) that reads the executable and lets nobody replace it.
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held_ms) {
        held = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    }

    const std::wstring started = install + L"\\started.txt";
    Child old_launcher;
    std::vector<std::wstring> env = {L"TMP=" + temp, L"TEMP=" + temp};
    env.push_back(std::wstring(L"V5_TEST_AT_START=") + c.at_start);
    env.push_back(L"V5_TEST_OLD_LINGERS=" + std::to_wstring(c.old_ms));
    start(old_launcher, exe, {L"swap"}, env, install);
    // Nothing starts while the old launcher still runs.
    while (!old_launcher.wait(100))
        ASSERT_FALSE(file_exists(started)) << "a launcher started while the old one still ran";
    ASSERT_EQ(old_launcher.exit_code(), 9u) << old_launcher.out() << old_launcher.err();
    const std::string out = old_launcher.out();
    const std::string prefix = "script=" + narrow(temp) + "\\v5_update_";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const std::wstring script = widen(out.substr(7, out.find('\n') - 7));
    ASSERT_EQ(script.substr(script.size() - 4), L".bat");

    if (held != INVALID_HANDLE_VALUE) {
        if (c.held_ms == HELD_FOR_GOOD) {
            // Held until the script has given up and started the old program.
            EXPECT_TRUE(wait_until([&] { return file_exists(started); }, 120000)) << "no launcher started";
        } else {
            Sleep(c.held_ms);
            EXPECT_FALSE(file_exists(started)) << "a launcher started while the executable was held";
        }
        CloseHandle(held);
    }
    if (std::wstring(c.at_start) == L"slow") {
        // Still without its milestone after 12 s: the old program is still kept.
        ASSERT_TRUE(wait_until([&] { return file_exists(started); }, 60000));
        Sleep(12000);
        EXPECT_TRUE(file_exists(exe + L".old")) << "the old program went before the new one came up";
    }

    const bool script_gone = wait_until([&] { return !file_exists(script); }, 120000);
    ASSERT_TRUE(script_gone) << "the script did not end";
    const std::string expected = narrow(exe) + "\n" + c.note();
    EXPECT_TRUE(wait_until([&] { return read_file(started) == expected; }, 10000))
        << "started: " << read_file(started) << "\nexpected: " << expected;
    EXPECT_TRUE(read_file(exe) == (c.new_kept() ? new_bytes : helper))
        << "not the " << (c.new_kept() ? "new" : "old") << " program byte for byte";
    EXPECT_FALSE(file_exists(exe + L".new"));
    EXPECT_FALSE(file_exists(exe + L".old")) << "the kept old executable is still there";
    const std::wstring stem = script.substr(0, script.size() - 4);
    EXPECT_FALSE(file_exists(stem + L".ended"));
    EXPECT_FALSE(file_exists(stem + L".lock"));
    if (c.new_kept()) {
        EXPECT_FALSE(file_exists(temp + L"\\v5_update.pending"));
    }
    if (c.ping_bat) {
        EXPECT_FALSE(file_exists(install + L"\\pinged.txt")) << "the install folder's ping.bat ran";
        EXPECT_FALSE(file_exists(temp + L"\\pinged.txt")) << "the temp folder's ping.bat ran";
    }
    if (std::wstring(c.at_start) == L"slow") {
        // Its end after the milestone changes nothing.
        Sleep(4000);
        EXPECT_TRUE(read_file(exe) == new_bytes) << "not the new program byte for byte";
        EXPECT_EQ(read_file(started), expected);
    }
}

const wchar_t AWKWARD_TEMP[] = L"Tom&Jerry (Work) ^ Temp";
const wchar_t MIXED[] = L"Program Files (x86) & v5 J\x00fcrgen \x041b\x0430\x0443\x043d\x0447\x0435\x0440";

INSTANTIATE_TEST_SUITE_P(
    Paths, SwapScript,
    ::testing::Values(SwapCase{L"v5 install", L"tmp", L"up"}, SwapCase{L"v5 J\x00fcrgen", L"tmp", L"up"},
                      SwapCase{L"\x041b\x0430\x0443\x043d\x0447\x0435\x0440 v5", L"tmp", L"up"},
                      SwapCase{MIXED, L"user temp", L"up"}, SwapCase{L"plain", L"Temp J\x00fcrgen \x0416", L"up"},
                      SwapCase{L"v5 install", AWKWARD_TEMP, L"up"}, SwapCase{MIXED, AWKWARD_TEMP, L"up"},
                      SwapCase{L"v5 install", L"tmp", L"fail"}, SwapCase{MIXED, L"user temp", L"fail"},
                      SwapCase{L"plain", L"Temp J\x00fcrgen \x0416", L"fail"},
                      SwapCase{L"v5 install", AWKWARD_TEMP, L"fail"}));

INSTANTIATE_TEST_SUITE_P(Timing, SwapScript,
                         ::testing::Values(
                             // An old launcher that takes 8 s to end: nothing moves before it is gone.
                             SwapCase{L"v5 install", L"tmp", L"up", 8000}, SwapCase{MIXED, AWKWARD_TEMP, L"fail", 8000},
                             // The executable held for 6 s after the old launcher's end: the move is retried.
                             SwapCase{L"v5 install", L"tmp", L"up", 500, 6000},
                             // Held for longer than the script retries: the old one stays and starts.
                             SwapCase{L"v5 install", AWKWARD_TEMP, L"up", 500, HELD_FOR_GOOD},
                             // Slow to come up, and failing late: the old program is kept until the milestone.
                             SwapCase{L"v5 J\x00fcrgen \x0416", L"tmp", L"slow"},
                             SwapCase{L"v5 J\x00fcrgen \x0416", L"tmp", L"late"}));

INSTANTIATE_TEST_SUITE_P(PingBat, SwapScript,
                         ::testing::Values(SwapCase{L"v5 install", L"tmp", L"up", 500, 0, true},
                                           SwapCase{L"v5 install", L"tmp", L"fail", 500, 0, true}));
