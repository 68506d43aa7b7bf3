#include "platform/platform.h"
#include "platform/win_text.h"

#include <windows.h>

namespace platform {

bool move_no_replace(const std::string &from, const std::string &to, bool *already_exists)
{
    if (already_exists)
        *already_exists = false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD err = GetLastError();
    if (already_exists)
        *already_exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    return false;
}

} // namespace platform

namespace platform {

bool start_file_manager(const std::string &folder)
{
    // One argument as the C runtime splits a command line: quoted when it holds a blank,
    // with the backslashes before the closing quote doubled ("C:\a b\\" stays C:\a b\).
    std::wstring arg = win::widen(folder);
    if (arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos) {
        const size_t trailing = arg.size() - (arg.find_last_not_of(L'\\') + 1);
        arg = L"\"" + arg + std::wstring(trailing, L'\\') + L"\"";
    }
    std::wstring command = L"explorer " + arg;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

} // namespace platform
