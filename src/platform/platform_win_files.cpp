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
