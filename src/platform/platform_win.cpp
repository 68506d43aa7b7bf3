// Windows side of the seam: process, single instance and windows of the desktop.
// Built with MSVC or the mingw-w64 cross compiler; no Qt here.
#include "platform/platform.h"
#include "platform/win_text.h"

#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <malloc.h>

namespace platform {

namespace {

using win::narrow;
using win::widen;

HANDLE g_mutex = nullptr; // held for the life of the process, never closed

BOOL CALLBACK find_and_show(HWND hwnd, LPARAM param)
{
    const auto *title = reinterpret_cast<const std::wstring *>(param);
    wchar_t buf[512];
    int n = GetWindowTextW(hwnd, buf, 512);
    if (n >= 0 && std::wstring(buf, static_cast<size_t>(n)) == *title) {
        ShowWindow(hwnd, SW_RESTORE);
        SetForegroundWindow(hwnd);
    }
    return TRUE;
}

} // namespace

void redirect_missing_std_streams()
{
    if (_fileno(stderr) < 0 || _get_osfhandle(_fileno(stderr)) < 0)
        freopen("NUL", "w", stderr);
    if (_fileno(stdout) < 0 || _get_osfhandle(_fileno(stdout)) < 0)
        freopen("NUL", "w", stdout);
}

void ignore_broken_pipe()
{
    // Windows raises no signal for a closed pipe; the write just fails.
}

void keep_large_blocks_apart() {}

void release_free_memory()
{
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

void kill_self_with_code_9()
{
    TerminateProcess(GetCurrentProcess(), 9);
    for (;;)
        Sleep(1000);
}

std::string temp_dir()
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::wstring dir(buf, n);
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/'))
        dir.pop_back();
    return narrow(dir);
}

std::string home_dir()
{
    const wchar_t *h = _wgetenv(L"USERPROFILE");
    return h ? narrow(h) : std::string();
}

std::string executable_path()
{
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return narrow(buf);
}

const char *program_suffix()
{
    return ".exe";
}

InstanceLock acquire_single_instance()
{
    HANDLE h = CreateMutexW(nullptr, TRUE, L"Vorlan5LauncherMutex");
    const DWORD err = GetLastError();
    if (!h)
        throw std::runtime_error("CreateMutexW failed: " + std::to_string(err));
    if (err == ERROR_ALREADY_EXISTS) {
        // Let go at once: while a refused start shows its notice, its handle would keep the
        // mutex alive after the running launcher has gone, and refuse the next start too.
        CloseHandle(h);
        return InstanceLock::already_running;
    }
    g_mutex = h;
    return InstanceLock::acquired;
}

void bring_back_windows(const std::string &title)
{
    std::wstring wtitle = widen(title);
    EnumWindows(find_and_show, reinterpret_cast<LPARAM>(&wtitle));
}

void serve_show_requests(std::function<void(const std::string &, ShowAnswer)>)
{
    // A second start finds our windows with EnumWindows; nothing to serve.
}

std::string show_request_socket_path()
{
    return {};
}

bool keep_clipboard_after_exit(const std::string &utf8_text, int timeout_ms)
{
    // Qt offers the clipboard through OLE and renders on request; text placed with
    // SetClipboardData is held by the system and outlives this process.
    const std::wstring text = widen(utf8_text);
    const DWORD start = GetTickCount();
    while (!OpenClipboard(nullptr)) {
        if (GetTickCount() - start >= static_cast<DWORD>(timeout_ms))
            return false;
        Sleep(20); // another program has it open for a moment
    }
    bool ok = false;
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void *dst = GlobalLock(mem)) {
            std::memcpy(dst, text.c_str(), bytes);
            GlobalUnlock(mem);
            if (EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, mem))
                ok = true; // the system owns the memory now
        }
        if (!ok)
            GlobalFree(mem);
    }
    CloseClipboard();
    return ok;
}

bool open_folder(const std::string &folder)
{
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

} // namespace platform
