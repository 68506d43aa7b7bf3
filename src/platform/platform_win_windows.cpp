// Windows side of the seam: bringing a window of the desktop forward by words in its title.
#include "platform/platform.h"
#include "platform/win_text.h"

#include <windows.h>

namespace platform {

namespace {

struct FirstMatch {
    std::vector<std::wstring> words; // lower case
    HWND hwnd = nullptr;
};

BOOL CALLBACK note_first_match(HWND hwnd, LPARAM param)
{
    auto *search = reinterpret_cast<FirstMatch *>(param);
    // The enumeration runs over all windows; only the first match is kept.
    if (search->hwnd || !IsWindowVisible(hwnd))
        return TRUE;
    wchar_t buf[512];
    int n = GetWindowTextW(hwnd, buf, 512);
    if (n <= 0)
        return TRUE;
    std::wstring title(buf, static_cast<size_t>(n));
    CharLowerBuffW(title.data(), static_cast<DWORD>(title.size()));
    for (const auto &w : search->words)
        if (title.find(w) == std::wstring::npos)
            return TRUE;
    search->hwnd = hwnd;
    return TRUE;
}

} // namespace

bool bring_first_window_with(const std::vector<std::string> &words)
{
    FirstMatch search;
    for (const auto &w : words) {
        std::wstring lw = win::widen(w);
        CharLowerBuffW(lw.data(), static_cast<DWORD>(lw.size()));
        search.words.push_back(lw);
    }
    EnumWindows(note_first_match, reinterpret_cast<LPARAM>(&search));
    if (!search.hwnd)
        return false;
    ShowWindow(search.hwnd, SW_RESTORE);
    SetForegroundWindow(search.hwnd);
    return true;
}

} // namespace platform
