// Windows side of the seam for updates: Authenticode checks and the swap script.
// Link with wintrust and crypt32.
#include "platform/platform.h"
#include "platform/win_text.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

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

// This process's environment with NAME=value entries put in place of any of that name.
std::wstring environment_with(const std::vector<std::pair<std::wstring, std::wstring>> &vars)
{
    std::wstring block;
    wchar_t *own = GetEnvironmentStringsW();
    for (const wchar_t *entry = own; entry && *entry; entry += wcslen(entry) + 1) {
        // "=C:=C:\dir" entries begin with '=': the name ends at the next one.
        const size_t name_len = wcscspn(entry + 1, L"=") + 1;
        bool replaced = false;
        for (const auto &[name, value] : vars)
            replaced = replaced || CompareStringOrdinal(entry, static_cast<int>(name_len), name.c_str(),
                                                        static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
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

} // namespace

bool needs_signature(const std::string &rel_path, const std::string &exe_name)
{
    return rel_path == exe_name || ends_with_ci(rel_path, ".exe") || ends_with_ci(rel_path, ".dll");
}

SignatureCheck verify_signature_file(const std::string &path, const std::string &publisher,
                                     const std::string &)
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

std::string write_swap_script(const std::string &, const std::string &)
{
    const std::string script = temp_dir() + "\\v5_update.bat";
    // cmd reads a batch file in the console's code page, which need not hold the letters
    // of the paths (nor does any single code page): the paths reach the script as
    // environment variables, which cmd keeps in UTF-16 (see start_swap_script). The script
    // itself is plain ASCII; cmd does not expand an expanded value again ("100%").
    const std::string text = "@echo off\r\n"
                             "ping 127.0.0.1 -n 3 > nul\r\n"
                             "move /Y \"%V5_SWAP_NEW%\" \"%V5_SWAP_EXE%\"\r\n"
                             "start \"\" \"%V5_SWAP_EXE%\"\r\n"
                             "del \"%~f0\"\r\n";
    HANDLE h = CreateFileW(win::widen(script).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + script);
    DWORD n = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
    if (!ok || n != text.size())
        throw std::runtime_error("cannot write " + script);
    return script;
}

void start_swap_script(const std::string &script_path, const std::string &new_path, const std::string &exe_path)
{
    std::wstring path = win::widen(script_path);
    if (path.find(L' ') != std::wstring::npos)
        path = L"\"" + path + L"\"";
    std::wstring command = L"cmd /c " + path;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring environment =
        environment_with({{L"V5_SWAP_NEW", win::widen(new_path)}, {L"V5_SWAP_EXE", win::widen(exe_path)}});
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &si, &pi))
        throw std::runtime_error("cannot start cmd: error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace platform
