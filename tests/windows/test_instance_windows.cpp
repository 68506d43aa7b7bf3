// Single instance, windows brought back, title search, a child without a console window and
// the own process ended with code 9, each across real processes.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace wintest;

namespace {

constexpr DWORD WAIT_MS = 15000;

// Starts a helper that takes the lock and lives `live_ms`; returns what it got.
std::string take_lock(Child &child, DWORD live_ms)
{
    start(child, helper_path(), {L"instance", std::to_wstring(live_ms)});
    if (!child.wait_for_output("\n", WAIT_MS))
        return "no answer";
    std::string out = child.out();
    return out.substr(0, out.find('\n'));
}

} // namespace

TEST(SingleInstance, FirstHoldsSecondIsRefusedAndTheNextStartAfterTheEndHolds)
{
    Child first;
    ASSERT_EQ(take_lock(first, 60000), "acquired");
    Child second;
    EXPECT_EQ(take_lock(second, 0), "already_running");
    ASSERT_TRUE(second.wait(WAIT_MS));

    // The first launcher ends in order (returns from main).
    HANDLE end = OpenEventW(EVENT_MODIFY_STATE, FALSE, (L"V5SeamHelperEnd_" + std::to_wstring(first.pid)).c_str());
    ASSERT_TRUE(end);
    SetEvent(end);
    CloseHandle(end);
    ASSERT_TRUE(first.wait(WAIT_MS));
    EXPECT_EQ(first.exit_code(), 0u);
    Child third;
    EXPECT_EQ(take_lock(third, 0), "acquired");
}

TEST(SingleInstance, HardKilledHolderLeavesTheLockFree)
{
    Child holder;
    ASSERT_EQ(take_lock(holder, 60000), "acquired");
    ASSERT_TRUE(TerminateProcess(holder.process, 1));
    ASSERT_TRUE(holder.wait(WAIT_MS));
    Child next;
    EXPECT_EQ(take_lock(next, 0), "acquired");
}

// A refused start shows its notice for a while; its handle must not keep the mutex alive
// once the running launcher has gone, or the next start is refused too.
TEST(SingleInstance, RefusedStartLetsGoOfTheMutexAtOnce)
{
    Child running;
    ASSERT_EQ(take_lock(running, 60000), "acquired");
    Child refused; // still "showing its notice" for 30 s
    ASSERT_EQ(take_lock(refused, 30000), "already_running");

    ASSERT_TRUE(TerminateProcess(running.process, 0));
    ASSERT_TRUE(running.wait(WAIT_MS));
    Child third;
    EXPECT_EQ(take_lock(third, 0), "acquired");
    EXPECT_TRUE(WaitForSingleObject(refused.process, 0) == WAIT_TIMEOUT) << "the refused start ended too early";
}

namespace {

// The helper's windows by name.
std::map<std::string, HWND> start_windows(Child &child)
{
    start(child, helper_path(), {L"windows"});
    std::map<std::string, HWND> windows;
    if (!child.wait_for_output("ready\n", WAIT_MS))
        return windows;
    std::istringstream lines(child.out());
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            windows[line.substr(0, eq)] =
                reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoull(line.substr(eq + 1), nullptr, 16)));
    }
    return windows;
}

bool shown_and_restored(HWND h)
{
    return IsWindowVisible(h) && !IsIconic(h);
}

} // namespace

TEST(BringBackWindows, RestoresHiddenAndMinimisedWindowsOfTheExactTitleOnly)
{
    Child helper;
    auto w = start_windows(helper);
    ASSERT_EQ(w.size(), 6u) << helper.out();
    ASSERT_FALSE(IsWindowVisible(w["hidden"]));
    ASSERT_TRUE(IsIconic(w["minimised"]));

    platform::bring_back_windows("Vorlan5 Launcher");

    EXPECT_TRUE(shown_and_restored(w["hidden"]));
    EXPECT_TRUE(shown_and_restored(w["minimised"]));
    // Titles that only hold the words, or differ in case, stay as they were.
    EXPECT_FALSE(IsWindowVisible(w["error"]));
    EXPECT_FALSE(IsWindowVisible(w["lower"]));
    EXPECT_TRUE(IsIconic(w["converter"]));
}

TEST(WindowTitles, VisibleWindowsWithEveryWordInAnyCase)
{
    Child helper;
    auto w = start_windows(helper);
    ASSERT_EQ(w.size(), 6u) << helper.out();
    const std::string video = "Vorlan5 \xd0\x9a\xd0\xbe\xd0\xbd\xd0\xb2\xd0\xb5\xd1\x80\xd1\x82\xd0\xb5\xd1\x80 Video";

    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        // Cyrillic words compare in lower case too; the hidden "Audio" window never counts.
        {{"\xd0\x9a\xd0\x9e\xd0\x9d\xd0\x92\xd0\x95\xd0\xa0\xd0\xa2\xd0\x95\xd0\xa0"}, {video}},
        {{"vorlan5", "video"}, {video}},
        {{"VIDEO", "konverter"}, {}},
        {{"audio"}, {}},
        // A minimised window is visible; the hidden ones of the same title never count.
        {{"Vorlan5 Launcher"}, {"Vorlan5 Launcher"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::visible_window_titles_with(c.words), c.titles) << c.words.front();

    EXPECT_FALSE(platform::bring_first_window_with({"audio"}));
    ASSERT_TRUE(platform::bring_first_window_with({"video", "VORLAN5"}));
    EXPECT_TRUE(shown_and_restored(w["converter"]));
    EXPECT_FALSE(IsWindowVisible(w["hidden_converter"]));
}

TEST(Process, KillSelfEndsWithCode9AndRunsNoCleanUp)
{
    Child child;
    start(child, helper_path(), {L"kill9"});
    ASSERT_TRUE(child.wait(WAIT_MS));
    EXPECT_EQ(child.exit_code(), 9u);
    EXPECT_EQ(child.out(), "ending\n");
}

// The swap script's cmd starts with CREATE_NO_WINDOW and inherits none of our handles: a
// program it runs has a console but no console window, and a handle of ours that could be
// inherited is not held by it. (Under wine the console-window half holds without the flag
// too; the handle half does not.)
TEST(Process, SwapScriptRunsWithoutConsoleWindowAndWithoutOurHandles)
{
    const std::wstring dir = fresh_dir(L"console probe");
    const std::wstring probe = dir + L"\\probe.txt";
    const std::wstring locked = dir + L"\\locked.bin";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE exclusive = CreateFileW(locked.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);

    const std::wstring script = dir + L"\\probe.bat";
    write_file(script, "@echo off\r\n\"" + narrow(helper_path()) + "\" console \"" + narrow(probe) +
                           "\"\r\nping 127.0.0.1 -n 3 > nul\r\n");
    platform::start_swap_script(narrow(script), "", "");
    Sleep(300);
    CloseHandle(exclusive);

    // While cmd runs, only an inherited copy could hold the file shut.
    HANDLE again = CreateFileW(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "a started script holds our handle: " << GetLastError();
    if (again != INVALID_HANDLE_VALUE)
        CloseHandle(again);

    const DWORD start_tick = GetTickCount();
    while (!file_exists(probe) && GetTickCount() - start_tick < WAIT_MS)
        Sleep(50);
    Sleep(100);
    EXPECT_EQ(read_file(probe), "no window");
}

// The windowed build has no standard streams; after the redirect, trace lines go nowhere
// without failing. Disabled under wine, whose msvcrt refuses freopen on a stream without a
// handle (the report reads "fileno=-2 ... err=0 out=0"): on real Windows run it with
// --gtest_also_run_disabled_tests.
TEST(Process, DISABLED_MissingStandardStreamsLeadToTheNullDevice)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES; // all three handles null
    PROCESS_INFORMATION pi{};
    const std::wstring report = fresh_dir(L"streams") + L"\\report.txt";
    std::wstring command = L"\"" + helper_path() + L"\" streams \"" + report + L"\"";
    ASSERT_TRUE(CreateProcessW(helper_path().c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, WAIT_MS), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u) << read_file(report);
}
