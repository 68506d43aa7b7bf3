// Windows side of the seam for updates: Authenticode checks and the swap script.
// Link with wintrust and crypt32.
#include "platform/platform.h"
#include "platform/win_text.h"

#include <softpub.h>
#include <wincrypt.h>
#include <windows.h>
#include <wintrust.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <utility>
#include <vector>

#ifdef _MSC_VER
#pragma comment(lib, "wintrust")
#pragma comment(lib, "crypt32")
#endif

namespace platform {

namespace {

std::string hex_code(LONG code)
{
    char buf[16];
    wsprintfA(buf, "0x%08lx", static_cast<unsigned long>(code));
    return buf;
}

bool ends_with_ci(const std::string &name, const char *ext)
{
    const size_t n = std::strlen(ext);
    if (name.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::towlower(static_cast<unsigned char>(name[name.size() - n + i])) != static_cast<wint_t>(ext[i]))
            return false;
    }
    return true;
}

// This process's environment with NAME=value entries put in place of any of that name, and
// without the variables named in `drop`.
std::wstring environment_with(const std::vector<std::pair<std::wstring, std::wstring>> &vars,
                              const std::vector<std::wstring> &drop)
{
    std::wstring block;
    wchar_t *own = GetEnvironmentStringsW();
    for (const wchar_t *entry = own; entry && *entry; entry += wcslen(entry) + 1) {
        // "=C:=C:\dir" entries begin with '=': the name ends at the next one.
        const size_t name_len = wcscspn(entry + 1, L"=") + 1;
        const auto named = [&](const std::wstring &name) {
            return CompareStringOrdinal(entry, static_cast<int>(name_len), name.c_str(), static_cast<int>(name.size()),
                                        TRUE) == CSTR_EQUAL;
        };
        bool replaced = false;
        for (const auto &[name, value] : vars)
            replaced = replaced || named(name);
        for (const std::wstring &name : drop)
            replaced = replaced || named(name);
        if (!replaced)
            block.append(entry).push_back(L'\0');
    }
    if (own)
        FreeEnvironmentStringsW(own);
    for (const auto &[name, value] : vars)
        block.append(name + L"=" + value).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The files of one swap: "<stem>.bat", "<stem>.lock", "<stem>.ended", with the stem named
// per run (see write_swap_script).
std::string swap_stem(const std::string &script_path)
{
    const size_t n = script_path.size();
    if (n > 4 &&
        CompareStringOrdinal(win::widen(script_path.substr(n - 4)).c_str(), -1, L".bat", -1, TRUE) == CSTR_EQUAL)
        return script_path.substr(0, n - 4);
    return script_path;
}

std::wstring system_program(const wchar_t *name)
{
    wchar_t dir[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        throw std::runtime_error("cannot find the system folder: error " + std::to_string(GetLastError()));
    return std::wstring(dir, n) + L"\\" + name;
}

void write_new_file(const std::string &path, const std::string &text)
{
    HANDLE h =
        CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + path);
    DWORD n = 0;
    const BOOL ok = text.empty() || WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
    if (!ok || n != text.size())
        throw std::runtime_error("cannot write " + path);
}

} // namespace

// A path's last name as Windows opens it: up to a stream name (":..."), without the
// trailing dots and blanks that Win32 drops, so "x.dll." or "x.dll::$DATA" is x.dll.
static std::string opened_name(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.find(':'));
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    return name;
}

bool needs_signature(const std::string &rel_path, const std::string &exe_name)
{
    const std::string name = opened_name(rel_path);
    return rel_path == exe_name || ends_with_ci(name, ".exe") || ends_with_ci(name, ".dll");
}

bool redirects_code_loading(const std::string &rel_path)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = rel_path.find_first_of("/\\", from);
        const std::string name = opened_name(rel_path.substr(from, end == std::string::npos ? end : end - from));
        if (ends_with_ci(name, ".exe.local"))
            return true; // the file or a folder on the way: either turns redirection on
        if (end == std::string::npos)
            return (name.size() == 7 && ends_with_ci(name, "qt.conf")) || ends_with_ci(name, ".exe.manifest") ||
                   ends_with_ci(name, ".dll.manifest");
        from = end + 1;
    }
}

SignatureCheck verify_signature_file(const std::string &path, const std::string &publisher, const std::string &)
{
    SignatureCheck result;
    const std::wstring wpath = win::widen(path);
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = wpath.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR *signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT *cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (cert && cert->pCert) {
            wchar_t name[512];
            DWORD n = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
            if (n > 1)
                result.signer = win::narrow(std::wstring(name, n - 1));
        }
        if (result.signer.empty())
            result.error = "the signer has no name";
        else if (result.signer != publisher)
            result.error = "signed by \"" + result.signer + "\", not by \"" + publisher + "\"";
        else
            result.ok = true;
    } else {
        result.error = "signature is not valid (" + hex_code(status) + ")";
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

SignatureCheck verify_signature(const std::string &content, const std::string &publisher,
                                const std::string &trust_anchor_pem_path)
{
    // WinVerifyTrust checks files: stage the content in a temporary file, removed after.
    SignatureCheck result;
    wchar_t dir[MAX_PATH + 1];
    wchar_t file[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"v5s", 0, file) == 0) {
        result.error = "cannot stage the file for verification";
        return result;
    }
    HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileW(file);
        result.error = "cannot stage the file for verification";
        return result;
    }
    bool written = true;
    size_t done = 0;
    while (written && done < content.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
        DWORD n = 0;
        written = WriteFile(h, content.data() + done, chunk, &n, nullptr) && n == chunk;
        done += n;
    }
    CloseHandle(h);
    if (written)
        result = verify_signature_file(win::narrow(file), publisher, trust_anchor_pem_path);
    else
        result.error = "cannot stage the file for verification";
    DeleteFileW(file);
    return result;
}

// cmd reads a batch file in the console's code page, which need not hold the letters of the
// paths (nor does any single code page): the paths reach the script as environment
// variables, which cmd keeps in UTF-16 (see start_swap_script). The script itself is plain
// ASCII. Paths are expanded late (!name!): a value expanded that way is never parsed again,
// so "&", "(", "^", "%" and "!" in a folder name stay letters.
//
// The script runs in the temp folder and names the programs of the system folder in full, so
// that no "ping.bat" of the install folder runs instead. It waits for the old launcher by a
// file that the launcher holds open without sharing until its process is gone
// (V5_SWAP_LOCK), for at most about 60 s. It copies the old executable to "<exe>.old" and
// then "move /Y" renames the new one over the executable (one rename, so the name always
// holds a whole program), retried for about 30 s while something holds the executable
// (a slow exit, a virus scan). A second cmd running this script with the argument "wait"
// runs the new launcher and, when it ends while the marker is still there (the launcher
// removes it at its first milestone), writes its exit code to V5_SWAP_ENDED. That part is
// one block, read whole before the launcher starts, so that cmd never comes back to this
// file while the launcher runs. The first cmd watches: the code there means the old
// executable goes back by a rename and starts with V5_SWAP_ROLLED_BACK set; a removed
// marker or about 120 s without the milestone (a slow start under a virus scan takes well
// over 10 s) means the new one stays and the copy goes. When the old launcher does not end,
// the executable cannot be copied or stays locked, the old one stays in place and starts
// with V5_SWAP_ROLLED_BACK=unswapped. Success of cmd's file commands is read from the
// files themselves, not from ERRORLEVEL, which not every command sets. Every start is
// "start /b": the programs share the script's console, which has no window.
static const char SWAP_SCRIPT[] =
    "@echo off\r\n"
    "setlocal EnableExtensions EnableDelayedExpansion\r\n"
    "if \"%~1\"==\"wait\" goto wait\r\n"
    "set /a v5_n=0\r\n"
    ":old\r\n"
    "del \"!V5_SWAP_LOCK!\" 2> nul\r\n"
    "if not exist \"!V5_SWAP_LOCK!\" goto gone\r\n"
    "set /a v5_n+=1\r\n"
    "if !v5_n! geq 60 goto unswapped\r\n"
    "\"!V5_SWAP_SYSTEM!\\ping.exe\" -n 2 127.0.0.1 > nul\r\n"
    "goto old\r\n"
    ":gone\r\n"
    "del \"!V5_SWAP_ENDED!\" \"!V5_SWAP_OLD!\" 2> nul\r\n"
    "copy /b /y \"!V5_SWAP_EXE!\" \"!V5_SWAP_OLD!\" > nul 2> nul\r\n"
    "set \"v5_exe_size=exe\"\r\n"
    "set \"v5_old_size=old\"\r\n"
    "for %%F in (\"!V5_SWAP_EXE!\") do set \"v5_exe_size=%%~zF\"\r\n"
    "if exist \"!V5_SWAP_OLD!\" for %%F in (\"!V5_SWAP_OLD!\") do set "
    "\"v5_old_size=%%~zF\"\r\n"
    "if not \"!v5_exe_size!\"==\"!v5_old_size!\" goto unswapped\r\n"
    "set /a v5_n=0\r\n"
    ":move\r\n"
    "move /y \"!V5_SWAP_NEW!\" \"!V5_SWAP_EXE!\" > nul 2> nul\r\n"
    "if not exist \"!V5_SWAP_NEW!\" goto moved\r\n"
    "if not exist \"!V5_SWAP_EXE!\" goto unswapped\r\n"
    "set /a v5_n+=1\r\n"
    "if !v5_n! geq 30 goto unswapped\r\n"
    "\"!V5_SWAP_SYSTEM!\\ping.exe\" -n 2 127.0.0.1 > nul\r\n"
    "goto move\r\n"
    ":moved\r\n"
    "start \"\" /b \"!V5_SWAP_SYSTEM!\\cmd.exe\" /d /c call %%V5_SWAP_WAITER%%\r\n"
    "set /a v5_n=0\r\n"
    ":watch\r\n"
    "if exist \"!V5_SWAP_ENDED!\" goto ended\r\n"
    "if not exist \"!V5_SWAP_MARKER!\" goto kept\r\n"
    "set /a v5_n+=1\r\n"
    "if !v5_n! geq 120 goto kept\r\n"
    "\"!V5_SWAP_SYSTEM!\\ping.exe\" -n 2 127.0.0.1 > nul\r\n"
    "goto watch\r\n"
    ":ended\r\n"
    "set /p v5_code=<\"!V5_SWAP_ENDED!\"\r\n"
    "set /a v5_n=0\r\n"
    ":back\r\n"
    "move /y \"!V5_SWAP_OLD!\" \"!V5_SWAP_EXE!\" > nul 2> nul\r\n"
    "if not exist \"!V5_SWAP_OLD!\" goto back_done\r\n"
    "set /a v5_n+=1\r\n"
    "if !v5_n! geq 30 goto back_done\r\n"
    "\"!V5_SWAP_SYSTEM!\\ping.exe\" -n 2 127.0.0.1 > nul\r\n"
    "goto back\r\n"
    ":back_done\r\n"
    "set \"V5_SWAP_ROLLED_BACK=!v5_code!\"\r\n"
    "goto restart\r\n"
    ":unswapped\r\n"
    "if not exist \"!V5_SWAP_EXE!\" move /y \"!V5_SWAP_OLD!\" \"!V5_SWAP_EXE!\" > nul 2> nul\r\n"
    "if exist \"!V5_SWAP_EXE!\" del \"!V5_SWAP_OLD!\" 2> nul\r\n"
    "del \"!V5_SWAP_NEW!\" 2> nul\r\n"
    "set \"V5_SWAP_ROLLED_BACK=unswapped\"\r\n"
    ":restart\r\n"
    "del \"!V5_SWAP_MARKER!\" \"!V5_SWAP_ENDED!\" 2> nul\r\n"
    "set \"V5_SWAP_MARKER=\"\r\n"
    "cd /d \"!V5_SWAP_DIR!\"\r\n"
    "start \"\" /b \"!V5_SWAP_EXE!\"\r\n"
    "goto end\r\n"
    ":kept\r\n"
    "del \"!V5_SWAP_OLD!\" \"!V5_SWAP_MARKER!\" 2> nul\r\n"
    ":end\r\n"
    "del \"!V5_SWAP_LOCK!\" 2> nul\r\n"
    "del \"!V5_SWAP_SELF!\"\r\n"
    "exit /b\r\n"
    ":wait\r\n"
    "(\r\n"
    "cd /d \"!V5_SWAP_DIR!\"\r\n"
    "\"!V5_SWAP_EXE!\"\r\n"
    "if exist \"!V5_SWAP_MARKER!\" (\r\n"
    "> \"!V5_SWAP_ENDED!.part\" echo !errorlevel!\r\n"
    "move /y \"!V5_SWAP_ENDED!.part\" \"!V5_SWAP_ENDED!\" > nul\r\n"
    ")\r\n"
    "exit /b\r\n"
    ")\r\n";

std::string write_swap_script(const std::string &, const std::string &)
{
    // A name of its own for each run: a script of an earlier run may still be running.
    const std::string script = temp_dir() + "\\v5_update_" + std::to_string(GetCurrentProcessId()) + "_" +
                               std::to_string(GetTickCount64()) + ".bat";
    write_new_file(swap_marker_path(), "");
    write_new_file(script, SWAP_SCRIPT);
    return script;
}

std::string swap_marker_path()
{
    return temp_dir() + "\\v5_update.pending";
}

void start_swap_script(const std::string &script_path, const std::string &new_path, const std::string &exe_path)
{
    const std::string stem = swap_stem(script_path);
    const std::wstring cmd = system_program(L"cmd.exe");
    const std::wstring system_dir = cmd.substr(0, cmd.find_last_of(L'\\'));
    const std::wstring script = win::widen(script_path);
    const std::wstring script_dir = script.substr(0, script.find_last_of(L'\\'));
    const std::wstring exe = win::widen(exe_path);
    const size_t exe_slash = exe.find_last_of(L'\\');
    const std::wstring exe_dir = exe_slash == std::wstring::npos ? script_dir : exe.substr(0, exe_slash);

    // Held without sharing until this process is gone; the script waits until it can delete
    // it. Not inherited, so that nothing started later keeps it.
    const std::wstring lock_path = win::widen(stem + ".lock");
    HANDLE lock = CreateFileW(lock_path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + stem + ".lock: error " + std::to_string(GetLastError()));

    // "call" with the path from the environment: cmd /c takes a command line apart by its own
    // rules, and a path with "&" or "(" in it never reaches it as one word otherwise.
    std::wstring command = L"\"" + cmd + L"\" /d /c call \"%V5_SWAP_SELF%\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The waiting cmd gets the quotes inside the variable (V5_SWAP_WAITER): start may take a
    // quoted word of its command line apart before cmd sees it.
    std::wstring environment = environment_with({{L"V5_SWAP_SELF", script},
                                                 {L"V5_SWAP_WAITER", L"\"" + script + L"\" wait"},
                                                 {L"V5_SWAP_NEW", win::widen(new_path)},
                                                 {L"V5_SWAP_EXE", exe},
                                                 {L"V5_SWAP_OLD", win::widen(exe_path + ".old")},
                                                 {L"V5_SWAP_DIR", exe_dir},
                                                 {L"V5_SWAP_SYSTEM", system_dir},
                                                 {L"V5_SWAP_MARKER", win::widen(swap_marker_path())},
                                                 {L"V5_SWAP_ENDED", win::widen(stem + ".ended")},
                                                 {L"V5_SWAP_LOCK", lock_path}},
                                                {win::widen(SWAP_ROLLED_BACK_ENV)});
    if (!CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), script_dir.c_str(), &si,
                        &pi)) {
        const DWORD err = GetLastError();
        CloseHandle(lock);
        throw std::runtime_error("cannot start cmd: error " + std::to_string(err));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // `lock` stays open: it closes with this process.
}

} // namespace platform
