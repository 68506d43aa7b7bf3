// Running the seam helper as a process of its own, with its output in files.
#pragma once

#include <windows.h>

#include "platform/win_text.h"

#include <string>
#include <vector>

namespace wintest {

// The seam's own UTF-8 <-> UTF-16 conversions.
using platform::win::narrow;
using platform::win::widen;

// Folder of the test program (the helper lies beside it).
std::wstring program_dir();
std::wstring helper_path();

// A fresh folder under the temp dir, named after `name` (which may hold any letters).
std::wstring fresh_dir(const std::wstring &name);

std::string read_file(const std::wstring &path);
void write_file(const std::wstring &path, const std::string &bytes);
bool file_exists(const std::wstring &path);

struct Child {
    HANDLE process = nullptr;
    DWORD pid = 0;
    std::wstring out_path, err_path;

    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();

    // Waits at most `ms` for the end; true when it ended.
    bool wait(DWORD ms);
    DWORD exit_code() const;
    std::string out() const;
    std::string err() const;
    // Waits at most `ms` until standard output holds `text`.
    bool wait_for_output(const std::string &text, DWORD ms) const;
};

// Starts `exe` with `args` (each quoted), standard output and error in temp files.
// `env` entries "NAME=value" are added to this process's environment for the child; `cwd`,
// when given, is its working folder.
void start(Child &child, const std::wstring &exe, const std::vector<std::wstring> &args,
           const std::vector<std::wstring> &env = {}, const std::wstring &cwd = {});

} // namespace wintest
