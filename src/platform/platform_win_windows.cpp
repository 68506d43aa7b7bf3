// Windows side of the seam: visible windows of the desktop found by words in their title.
#include "platform/platform.h"
#include "platform/win_text.h"

#include <windows.h>

namespace platform {

namespace {

std::wstring lower(std::wstring s)
{
    CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

struct TitleSearch {
    std::vector<std::wstring> words;                  // lower case
    std::vector<std::pair<HWND, std::wstring>> found; // in enumeration order
};

// Every visible top-level window whose title (at most 511 characters) holds every word,
// compared in lower case. The enumeration always runs over all windows.
BOOL CALLBACK collect_visible(HWND hwnd, LPARAM param)
{
    auto *search = reinterpret_cast<TitleSearch *>(param);
    if (!IsWindowVisible(hwnd))
        return TRUE;
    wchar_t buf[512];
    int n = GetWindowTextW(hwnd, buf, 512);
    if (n <= 0)
        return TRUE;
    std::wstring title(buf, static_cast<size_t>(n));
    const std::wstring low = lower(title);
    for (const auto &w : search->words)
        if (low.find(w) == std::wstring::npos)
            return TRUE;
    search->found.emplace_back(hwnd, std::move(title));
    return TRUE;
}

TitleSearch search_visible(const std::vector<std::string> &words)
{
    TitleSearch search;
    for (const auto &w : words)
        search.words.push_back(lower(win::widen(w)));
    EnumWindows(collect_visible, reinterpret_cast<LPARAM>(&search));
    return search;
}

} // namespace

std::vector<std::string> visible_window_titles_with(const std::vector<std::string> &words)
{
    std::vector<std::string> titles;
    for (const auto &[hwnd, title] : search_visible(words).found)
        titles.push_back(win::narrow(title));
    return titles;
}

bool bring_first_window_with(const std::vector<std::string> &words)
{
    const TitleSearch search = search_visible(words);
    if (search.found.empty())
        return false;
    HWND first = search.found.front().first;
    ShowWindow(first, SW_RESTORE);
    SetForegroundWindow(first);
    return true;
}

} // namespace platform
