// The per-user NSIS installer under wine, around a stand-in for the launcher (the seam helper
// built as a GUI program under the launcher's name; scripts/test-windows.sh makes the
// installer with CPack and Debian's nsis and names it in V5_INSTALLER, the stand-in as built
// in V5_STANDIN). A silent install puts the program under %LOCALAPPDATA%\Programs, the
// uninstall entry under HKCU and the shortcut in the user's start menu, and nothing under
// Program Files or HKLM; a second install while a launcher runs closes it and replaces the
// program; the uninstaller, with a launcher running and a file the update run added, closes
// it and leaves nothing behind.
#include "test_process.h"

#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using namespace wintest;

namespace {

const wchar_t UNINSTALL_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlan5 Launcher";

std::wstring env(const wchar_t *name)
{
    const wchar_t *v = _wgetenv(name);
    return v ? v : L"";
}

std::wstring known_folder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::wstring out;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK)
        out = path;
    CoTaskMemFree(path);
    return out;
}

// A value of the uninstall entry, or "(none)".
std::wstring reg_text(HKEY root, const wchar_t *key, const wchar_t *name)
{
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"(none)";
    return buf;
}

bool key_exists(HKEY root, const wchar_t *key)
{
    HKEY h;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// Runs `exe` with `args` and waits for its end; its exit code, or ~0u when it did not end.
DWORD run(const std::wstring &exe, const std::wstring &args, DWORD ms = 120000)
{
    std::wstring command = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return ~0u;
    CloseHandle(pi.hThread);
    DWORD code = ~0u;
    if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

bool launcher_runs()
{
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"Vorlan5LauncherMutex");
    if (!m)
        return false;
    CloseHandle(m);
    return true;
}

bool wait_for(bool (*done)(), DWORD ms)
{
    const DWORD start_tick = GetTickCount();
    while (!done() && GetTickCount() - start_tick < ms)
        Sleep(100);
    return done();
}

} // namespace

TEST(Installer, InstallsPerUserUpgradesARunningLauncherAndUninstallsWithoutATrace)
{
    const std::wstring installer = env(L"V5_INSTALLER");
    const std::wstring standin = env(L"V5_STANDIN");
    ASSERT_FALSE(installer.empty() || standin.empty()) << "V5_INSTALLER is not set: run scripts/test-windows.sh";
    const std::string program = read_file(standin);
    ASSERT_FALSE(program.empty());

    const std::wstring dir = known_folder(FOLDERID_LocalAppData) + L"\\Programs\\Vorlan5 Launcher";
    const std::wstring exe = dir + L"\\vorlan5-launcher.exe";
    const std::wstring shortcut = known_folder(FOLDERID_Programs) + L"\\Vorlan5 Launcher.lnk";
    ASSERT_FALSE(file_exists(dir)) << "left from an earlier run: " << narrow(dir);

    // A silent first installation.
    ASSERT_EQ(run(installer, L"/S"), 0u);
    EXPECT_TRUE(read_file(exe) == program) << "not the installer's program: " << read_file(exe).size() << " bytes";
    EXPECT_TRUE(file_exists(dir + L"\\vorlan5_icon.png"));
    EXPECT_TRUE(file_exists(dir + L"\\Uninstall.exe"));
    EXPECT_TRUE(file_exists(shortcut)) << narrow(shortcut);
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayName"), L"Vorlan5 Launcher");
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayVersion"), L"1.0.0");
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"Publisher"), L"Vorlan5");
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"InstallLocation"), dir);
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, UNINSTALL_KEY, L"UninstallString"), L"\"" + dir + L"\\Uninstall.exe\"");
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, L"Software\\Vorlan5\\Vorlan5 Launcher", L""), dir);
    // Nothing for all users.
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
    EXPECT_FALSE(file_exists(known_folder(FOLDERID_ProgramFiles) + L"\\Vorlan5 Launcher"));
    EXPECT_FALSE(file_exists(known_folder(FOLDERID_ProgramFilesX86) + L"\\Vorlan5 Launcher"));
    EXPECT_FALSE(file_exists(known_folder(FOLDERID_CommonPrograms) + L"\\Vorlan5 Launcher.lnk"));

    // An upgrade while the launcher runs: the program there is not the installer's (as after
    // an update run), and a launcher holds its mutex.
    write_file(exe, program + "changed since");
    Child running;
    start(running, exe, {L"instance", L"300000"}, {}, dir);
    ASSERT_TRUE(wait_for(launcher_runs, 20000)) << "the stand-in did not take the launcher's mutex";
    ASSERT_EQ(run(installer, L"/S"), 0u);
    EXPECT_TRUE(running.wait(0)) << "the installer left the running launcher";
    EXPECT_TRUE(read_file(exe) == program) << "the upgrade did not replace the program";
    EXPECT_TRUE(file_exists(shortcut));

    // Uninstalling with a launcher running and a file the update run added.
    write_file(dir + L"\\added by an update.dll", "not the installer's");
    Child again;
    start(again, exe, {L"instance", L"300000"}, {}, dir);
    ASSERT_TRUE(wait_for(launcher_runs, 20000));
    // The uninstaller runs from a copy of itself in the temp folder and returns at once.
    ASSERT_EQ(run(dir + L"\\Uninstall.exe", L"/S"), 0u);
    static std::wstring gone;
    gone = dir;
    EXPECT_TRUE(wait_for([] { return !file_exists(gone); }, 60000)) << "the folder is still there";
    EXPECT_TRUE(again.wait(0)) << "the uninstaller left the running launcher";
    EXPECT_FALSE(file_exists(shortcut));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, UNINSTALL_KEY));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, L"Software\\Vorlan5"));
}
