// The second process of the Windows seam tests. Its first argument picks the part:
//   instance <ms>         take the single-instance lock, print the outcome, live <ms>
//                         or until the event "V5SeamHelperEnd_<pid>" is set
//   windows               make test windows, print "<name>=<hwnd>" each, pump messages
//   kill9                 end with kill_self_with_code_9 (an atexit hook would print)
//   swap                  write and start the swap script for <own path>.new, then end
//                         with code 9, as the update run does, half a second later or
//                         after V5_TEST_OLD_LINGERS ms (an old launcher slow to end)
//   console <file>        write to <file> whether this process has a console window
//   streams               redirect missing standard streams, then write to both
//   fault av|abort|throw  install the fault dump and die that way
//   (no argument)         the "new launcher": removes the swap marker, as the launcher does
//                         at its first milestone, and writes started.txt beside itself
//                         (its path, a line break, V5_SWAP_ROLLED_BACK). Unless
//                         V5_SWAP_ROLLED_BACK is set, V5_TEST_AT_START changes that:
//                         "fail" ends with code 1 at once (a new version that fails at
//                         start); "slow" writes started.txt and reaches its milestone
//                         after 20 s (a slow start under a virus scan); "late" writes
//                         started.txt, keeps the marker and ends with code 1 after 20 s
//                         (one that fails before its milestone)
#include "platform/platform.h"
#include "platform/win_text.h"

#include <windows.h>
// shellapi.h needs windows.h first
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _MSC_VER
#define V5_NOINLINE __declspec(noinline)
#else
#define V5_NOINLINE __attribute__((noinline))
#endif

namespace {

void say(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int make_windows()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"V5SeamTestWindow";
    RegisterClassW(&wc);
    struct Spec {
        const char *name;
        const wchar_t *title;
        int show;
    };
    // Titles and states the tests look for.
    const Spec specs[] = {
        {"hidden", L"Vorlan5 Launcher", SW_HIDE},
        {"minimised", L"Vorlan5 Launcher", SW_SHOWMINNOACTIVE},
        {"error", L"Vorlan5 Launcher \u2014 Error", SW_HIDE},
        {"lower", L"vorlan5 launcher", SW_HIDE},
        {"converter", L"Vorlan5 \u041a\u043e\u043d\u0432\u0435\u0440\u0442\u0435\u0440 Video", SW_SHOWMINNOACTIVE},
        {"hidden_converter", L"Vorlan5 \u041a\u043e\u043d\u0432\u0435\u0440\u0442\u0435\u0440 Audio", SW_HIDE},
    };
    for (const Spec &s : specs) {
        HWND h = CreateWindowExW(0, wc.lpszClassName, s.title, WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ShowWindow(h, s.show);
        std::printf("%s=%llx\n", s.name, static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(h)));
    }
    say("ready\n");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

int swap()
{
    const std::string exe = platform::executable_path();
    const std::string script = platform::write_swap_script(exe + ".new", exe);
    std::printf("script=%s\n", script.c_str());
    std::fflush(stdout);
    platform::start_swap_script(script, exe + ".new", exe);
    const wchar_t *linger = _wgetenv(L"V5_TEST_OLD_LINGERS");
    Sleep(linger ? static_cast<DWORD>(std::wcstoul(linger, nullptr, 10)) : 500);
    platform::kill_self_with_code_9();
}

V5_NOINLINE void fault_av()
{
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

V5_NOINLINE void fault_abort()
{
    std::abort();
}

V5_NOINLINE void fault_throw()
{
    throw std::runtime_error("nobody catches this");
}

int fault(const std::wstring &kind)
{
    platform::install_fault_dump();
    void (*fn)() = kind == L"av" ? fault_av : kind == L"abort" ? fault_abort : fault_throw;
    std::printf("base=%llx fn=%llx\n",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(GetModuleHandleW(nullptr))),
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(fn)));
    std::fflush(stdout);
    fn();
    return 0;
}

} // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY); // the tests read "\n", not "\r\n"
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring cmd = argc > 1 ? argv[1] : L"";

    if (cmd == L"instance") {
        // Ends after <ms>, or earlier when the test sets the event "V5SeamHelperEnd_<pid>".
        const std::wstring end_name = L"V5SeamHelperEnd_" + std::to_wstring(GetCurrentProcessId());
        HANDLE end = CreateEventW(nullptr, TRUE, FALSE, end_name.c_str());
        const auto lock = platform::acquire_single_instance();
        say(lock == platform::InstanceLock::acquired ? "acquired\n" : "already_running\n");
        WaitForSingleObject(end, static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (cmd == L"windows")
        return make_windows();
    if (cmd == L"kill9") {
        std::atexit([] { say("cleanup ran\n"); });
        say("ending\n");
        platform::kill_self_with_code_9();
    }
    if (cmd == L"swap")
        return swap();
    if (cmd == L"console") {
        std::ofstream(argv[2]) << (GetConsoleWindow() ? "window" : "no window");
        return 0;
    }
    if (cmd == L"streams") {
        // Started without standard handles: after the redirect, writing must work.
        const intptr_t before = _get_osfhandle(_fileno(stderr));
        platform::redirect_missing_std_streams();
        const bool err_ok = std::fputs("to nowhere\n", stderr) >= 0 && std::fflush(stderr) == 0;
        const bool out_ok = std::fputs("to nowhere\n", stdout) >= 0 && std::fflush(stdout) == 0;
        std::ofstream(argv[2]) << "before=" << before << " fileno=" << _fileno(stderr)
                               << " after=" << _get_osfhandle(_fileno(stderr)) << " err=" << err_ok
                               << " out=" << out_ok;
        return err_ok && out_ok ? 0 : 7;
    }
    if (cmd == L"fault")
        return fault(argv[2]);

    // The new launcher that the swap script starts.
    const wchar_t *at_start = _wgetenv(L"V5_SWAP_ROLLED_BACK") ? nullptr : _wgetenv(L"V5_TEST_AT_START");
    const std::wstring mode = at_start ? at_start : L"";
    if (mode == L"fail")
        return 1;
    const wchar_t *marker = _wgetenv(L"V5_SWAP_MARKER");
    if (marker && *marker && mode != L"slow" && mode != L"late")
        DeleteFileW(marker);
    const std::string exe = platform::executable_path();
    const wchar_t *rolled_back = _wgetenv(L"V5_SWAP_ROLLED_BACK");
    wchar_t own[32768];
    const DWORD n = GetModuleFileNameW(nullptr, own, 32768);
    std::wstring started(own, n);
    started = started.substr(0, started.find_last_of(L'\\')) + L"\\started.txt";
    std::ofstream(started.c_str(), std::ios::binary)
        << exe << "\n"
        << (rolled_back ? platform::win::narrow(rolled_back) : std::string());
    if (mode == L"slow" || mode == L"late") {
        Sleep(20000);
        if (mode == L"late")
            return 1;
        if (marker && *marker)
            DeleteFileW(marker);
    }
    return 0;
}
