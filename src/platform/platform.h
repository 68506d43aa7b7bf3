// The operating-system seam. Everything the launcher asks of the OS goes through here.
// platform_win*.cpp make the Win32 calls; platform_posix*.cpp give the same effect on
// Linux. Only the standard library and the OS API (plus OpenSSL for signatures) are used,
// so that the Windows half also builds with the mingw-w64 cross compiler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// ---- process ---------------------------------------------------------------------------

// Points standard error, then standard output, at the null device when the process has
// none, so that writing a trace line can never fail.
void redirect_missing_std_streams();

// Writes a stack trace to standard error on a fatal fault (segfault, abort, ...).
void install_fault_dump();

// Ends this process at once with exit code 9; no clean-up runs.
[[noreturn]] void kill_self_with_code_9();

// The system's temporary directory, without a trailing separator.
std::string temp_dir();

// The user's home directory ($HOME, %USERPROFILE%).
std::string home_dir();

// Full path of the running executable.
std::string executable_path();

// ".exe" on Windows, "" elsewhere.
const char *program_suffix();

// ---- files -----------------------------------------------------------------------------

// Moves the file `from` to `to` (UTF-8 paths, same volume) only when nothing exists at `to`:
// taking the name and moving onto it are one step, so two movers never share a name.
// False with `already_exists` set when the name was taken; false otherwise on any failure.
bool move_no_replace(const std::string &from, const std::string &to, bool *already_exists = nullptr);

// ---- single instance --------------------------------------------------------------------

enum class InstanceLock { acquired, already_running };

// Takes the per-session single-instance lock "Vorlan5LauncherMutex" and keeps it for the
// life of the process. Throws std::runtime_error when the check itself fails.
InstanceLock acquire_single_instance();

// Restores and raises every top-level window titled exactly `title`, hidden ones included.
// On Windows through EnumWindows; on Linux by asking the running launcher over its
// per-user local socket. Failures are ignored.
void bring_back_windows(const std::string &title);

// Linux: listens on the per-user local socket on a thread of its own and calls `on_show`
// with the requested title for each show request. `on_show` runs on that thread. Does
// nothing on Windows, where the second start finds the windows itself.
void serve_show_requests(std::function<void(const std::string &title)> on_show);

// Path of the per-user local socket (Linux); empty on Windows.
std::string show_request_socket_path();

// ---- windows of the desktop -------------------------------------------------------------

// Titles of visible top-level windows whose title holds every one of `words`, compared in
// lower case.
std::vector<std::string> visible_window_titles_with(const std::vector<std::string> &words);

// Restores the first such window (in enumeration order) and brings it to the foreground.
// False when there is none.
bool bring_first_window_with(const std::vector<std::string> &words);

// Shows a folder in the system's file manager. Returns false when nothing could be started.
bool open_folder(const std::string &folder);

// ---- machine identity -------------------------------------------------------------------

// The machine identifier: MachineGuid (64-bit registry view) or /etc/machine-id.
// Empty when none can be read.
std::string machine_guid();

// The hardware address used when there is no machine identifier, as a 48-bit number;
// empty when no adapter has one.
std::optional<std::uint64_t> hardware_address();

// ---- updates ----------------------------------------------------------------------------

// True when a received file of this relative path needs a valid signature before it is
// written: the executable's own name, and the platform's library or program extensions.
bool needs_signature(const std::string &rel_path, const std::string &exe_name);

struct SignatureCheck {
    bool ok = false;
    std::string signer; // the signer's name when one was found
    std::string error;  // why the check failed
};

// Verifies the signature carried by `content` (Authenticode on Windows, an appended
// PKCS#7 signature on Linux) and that the signer's name equals `publisher`.
SignatureCheck verify_signature(const std::string &content, const std::string &publisher,
                                const std::string &trust_anchor_pem_path);

// The same check for a file on disk (a received library staged beside its destination),
// without reading it whole into memory.
SignatureCheck verify_signature_file(const std::string &path, const std::string &publisher,
                                     const std::string &trust_anchor_pem_path);

// Writes the swap script into the temp dir ("v5_update.bat" / "v5_update.sh") that waits
// about two seconds, moves `new_path` over `exe_path`, starts it detached and deletes
// itself. Returns the script's path; throws std::runtime_error when it cannot be written.
std::string write_swap_script(const std::string &new_path, const std::string &exe_path);

// Starts the swap script without a console and without inherited handles.
// Throws std::runtime_error when it cannot be started.
void start_swap_script(const std::string &script_path);

} // namespace platform
