// Stands in for explorer.exe: writes the arguments it was given, as the C runtime splits
// them, one per line in UTF-8, to the file named by V5_FAKE_EXPLORER_LOG.
#include <windows.h>

#include <shellapi.h>

#include "platform/win_text.h"

#include <filesystem>
#include <fstream>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t log[32768];
    if (!argv || !GetEnvironmentVariableW(L"V5_FAKE_EXPLORER_LOG", log, 32768))
        return 1;
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += platform::win::narrow(argv[i]) + "\n";
    // Written whole under another name, then renamed: the test never reads half a file.
    const std::wstring part = std::wstring(log) + L".part";
    std::ofstream(std::filesystem::path(part), std::ios::binary) << text;
    return MoveFileExW(part.c_str(), log, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
