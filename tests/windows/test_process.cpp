/*
 * Runs programs as child processes for the Windows tests and handles the files those tests need.
 * start() points the child's standard output and error at two temp files and leaves the process
 * handle and the file paths in a Child. Child waits on that handle and reads the files anew on
 * each call, so output can be looked at while the program still runs. Names built from the process
 * id and a counter keep separate calls apart.
 */
#include "test_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace wintest {

std::wstring program_dir()
{
    // 32768 characters hold the longest path Windows allows, so a deep folder is not cut off as it
    // would be at MAX_PATH.
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    std::wstring p(buf, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring helper_path()
{
    return program_dir() + L"\\v5_seam_helper.exe";
}

std::wstring fresh_dir(const std::wstring &name)
{
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    static int counter = 0;
    std::wstring dir =
        std::wstring(tmp) + L"v5t" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    CreateDirectoryW(dir.c_str(), nullptr);
    dir += L"\\" + name;
    if (!CreateDirectoryW(dir.c_str(), nullptr))
        ADD_FAILURE() << "cannot create " << narrow(dir) << ": " << GetLastError();
    return dir;
}

// A file that cannot be opened reads as an empty string; binary mode keeps line ends as they are
// on disk.
std::string read_file(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::wstring &path, const std::string &bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << narrow(path);
}

bool file_exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A child still running is ended with code 1, so a test that stops early leaves no process behind.
Child::~Child()
{
    if (process) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
            TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

// False also when the wait itself fails, as it does for a Child that was never started.
bool Child::wait(DWORD ms)
{
    return WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
}

// Gives STILL_ACTIVE (259) while the child runs, so wait for the end first.
DWORD Child::exit_code() const
{
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

std::string Child::out() const
{
    return read_file(out_path);
}

std::string Child::err() const
{
    return read_file(err_path);
}

bool Child::wait_for_output(const std::string &text, DWORD ms) const
{
    // The unsigned difference of two tick counts stays right when the counter wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    const DWORD start = GetTickCount();
    while (out().find(text) == std::string::npos) {
        // The output is read once more here, since the child may have written the text after the
        // loop's last look and before its end.
        if (GetTickCount() - start > ms || WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return out().find(text) != std::string::npos;
        Sleep(20);
    }
    return true;
}

namespace {

HANDLE inheritable_file(const std::wstring &path)
{
    // TRUE makes the handle inheritable, which the child needs to write through it; the share
    // modes let the test read the file meanwhile.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// On failure the assertion ends only this function and child.process stays null. Arguments are put
// between quotes as they are, so they must not hold quotes themselves.
void start(Child &child, const std::wstring &exe, const std::vector<std::wstring> &args,
           const std::vector<std::wstring> &env, const std::wstring &cwd)
{
    static int counter = 0;
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    const std::wstring stem =
        std::wstring(tmp) + L"v5child" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    child.out_path = stem + L".out";
    child.err_path = stem + L".err";
    HANDLE out = inheritable_file(child.out_path);
    HANDLE err = inheritable_file(child.err_path);

    std::wstring command = L"\"" + exe + L"\"";
    for (const auto &a : args)
        command += L" \"" + a + L"\"";

    // An environment block is a run of "NAME=value" strings, each ended by a null, with one more
    // null after the last. An empty env leaves the block empty, and the child then inherits this
    // process's environment.
    std::wstring block;
    if (!env.empty()) {
        wchar_t *own = GetEnvironmentStringsW();
        auto overridden = [&env](const wchar_t *entry) {
            // The search starts at the second character, so "=C:=C:\dir" gives the name "=C:" and
            // not an empty one.
            const std::wstring name(entry, wcscspn(entry + 1, L"=") + 1); // "=C:" entries start with '='
            for (const auto &e : env)
                if (CompareStringOrdinal(e.c_str(), static_cast<int>(name.size()), name.c_str(),
                                         static_cast<int>(name.size()), TRUE) == CSTR_EQUAL &&
                    e.size() > name.size() && e[name.size()] == L'=')
                    return true;
            return false;
        };
        for (const wchar_t *p = own; *p; p += wcslen(p) + 1)
            if (!overridden(p))
                block.append(p).push_back(L'\0');
        FreeEnvironmentStringsW(own);
        for (const auto &e : env)
            block.append(e).push_back(L'\0');
        block.push_back(L'\0');
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const BOOL ok =
        CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       block.empty() ? nullptr : block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    // The child has its own inherited copies; these would otherwise stay open in the test for
    // good.
    CloseHandle(out);
    CloseHandle(err);
    ASSERT_TRUE(ok) << "cannot start " << narrow(command) << ": " << GetLastError();
    CloseHandle(pi.hThread);
    child.process = pi.hProcess;
    child.pid = pi.dwProcessId;
}

} // namespace wintest
