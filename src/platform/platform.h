// The operating-system seam. Everything the launcher asks of the OS goes through here.
// platform_win*.cpp make the Win32 calls; platform_posix*.cpp give the same effect on
// Linux. Only the standard library and the OS API (plus OpenSSL for signatures) are used,
// so that the Windows half also builds with the mingw-w64 cross compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- process ---------------------------------------------------------------------------

// Points standard error, then standard output, at the null device when the process has
// none, so that writing a trace line can never fail.
void redirect_missing_std_streams();

// Writes a stack trace to standard error on a fatal fault (segfault, abort, ...).
void install_fault_dump();

// Linux: a write to a pipe whose reader has gone fails with EPIPE instead of killing the
// process with SIGPIPE (`vorlan5-launcher | true`). Programs that the launcher starts keep
// the default behaviour. Nothing to do on Windows.
void ignore_broken_pipe();

// Large blocks come straight from the system and go back to it when freed, whatever the
// process freed before. (glibc otherwise raises its bar for "large" after each large block
// freed, and the large blocks of a browser then fragment the heap for good.) Call first
// thing in main(). Windows' heap already hands large blocks to the system by itself.
void keep_large_blocks_apart();

// Gives back to the system the memory that the allocator holds free: the peak of a burst
// of work (the start) otherwise stays with the process for as long as it runs.
void release_free_memory();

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

// What tells, without reading it, that a file may have changed: its size, modification
// and change times, and its identity (device and index number), as version control tools
// compare them. Links are followed.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since the Unix epoch
    std::int64_t changed_ns = 0;  // status change (POSIX ctime; Windows ChangeTime)
    std::uint64_t device = 0;     // device; Windows: volume serial number
    std::uint64_t index = 0;      // inode; Windows: file index
};

// The stamp of a regular file (UTF-8 path on Windows, the file system's bytes elsewhere);
// none when it cannot be reached or is no regular file.
std::optional<FileStamp> file_stamp(const std::string &path);

// One entry of a folder listing. A link (Windows: a reparse point) has its target's kind
// and stamp; one whose target cannot be reached is left out.
struct FolderEntry {
    enum class Kind { file, folder, other };
    std::string_view name; // valid during the call only
    Kind kind = Kind::other;
    bool link = false;
    const FileStamp *stamp = nullptr; // a regular file's, when asked for and it could be taken
};

// Calls `each` for every entry of `dir` but "." and "..", in the listing's order, and with
// `with_stamps` gives each regular file's stamp as file_stamp() would. Paths and names as
// for file_stamp(). Cheaper than a file_stamp() per file: the type comes with the listing
// where the system gives it, and each stamp is taken relative to the open folder. False
// when the folder cannot be listed.
bool list_folder(const std::string &dir, bool with_stamps, const std::function<void(const FolderEntry &)> &each);

// ---- TCP stream (the update connection) --------------------------------------------------

// A failure of a socket call; what() is the system's description of it.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::intptr_t NO_SOCKET = -1;

// Connects a blocking IPv4 TCP stream (an address, or a name that resolves to one) within
// `limit_ms`, with Nagle's delay off and not inherited by child processes.
std::intptr_t tcp_connect(const std::string &host, int port, int limit_ms);
// Hands every byte to the system; a peer that is gone fails rather than signals.
void tcp_send_all(std::intptr_t socket, const char *data, std::size_t size);
// At most `max` bytes; 0 when the stream has ended.
std::size_t tcp_receive(std::intptr_t socket, char *buffer, std::size_t max);
void tcp_close(std::intptr_t socket);

// ---- single instance --------------------------------------------------------------------

enum class InstanceLock { acquired, already_running };

// Takes the per-session single-instance lock "Vorlan5LauncherMutex" and keeps it for the
// life of the process. Throws std::runtime_error when the check itself fails.
InstanceLock acquire_single_instance();

// How long a second start waits for the running launcher to answer its show request, and
// how long the running launcher waits for a request's text.
constexpr int SHOW_REQUEST_TIMEOUT_MS = 5000;

// Restores and raises every top-level window titled exactly `title`, hidden ones included.
// On Windows through EnumWindows; on Linux by asking the running launcher over its
// per-user local socket and waiting at most SHOW_REQUEST_TIMEOUT_MS for its answer.
// Failures are ignored.
void bring_back_windows(const std::string &title);

// Linux: listens on the per-user local socket on a thread of its own and calls `on_show`
// with the requested title and an `answer` for each show request. `on_show` runs on that
// thread and must return at once; calling `answer` (once, from any thread, or never) tells
// the second start that the windows are back. Does nothing on Windows, where the second
// start finds the windows itself.
using ShowAnswer = std::function<void()>;
void serve_show_requests(std::function<void(const std::string &title, ShowAnswer answer)> on_show);

// Path of the per-user local socket (Linux); empty on Windows.
std::string show_request_socket_path();

// ---- windows of the desktop -------------------------------------------------------------

// Titles of visible top-level windows whose title holds every one of `words`, compared in
// lower case.
std::vector<std::string> visible_window_titles_with(const std::vector<std::string> &words);

// Restores the first such window (in enumeration order) and brings it to the foreground.
// False when there is none.
bool bring_first_window_with(const std::vector<std::string> &words);

// Keeps `utf8_text`, which this process has just put on the clipboard, there after the
// process has exited. Linux (X11): asks the clipboard manager (CLIPBOARD_MANAGER,
// SAVE_TARGETS) to take the contents from their current owner and waits at most
// `timeout_ms` for it; the caller's GUI thread must go on serving the clipboard meanwhile,
// so call it from another thread. False without a display, a manager or its confirmation.
// Windows: puts the text on the clipboard in rendered form, which outlives its owner.
bool keep_clipboard_after_exit(const std::string &utf8_text, int timeout_ms);

// Shows a folder in the system's file manager. Returns false when nothing could be started,
// and on Linux also when xdg-open reports within 5 s that it could not hand the folder on
// (it may block that long: call it off the GUI thread).
bool open_folder(const std::string &folder);

// Starts the file manager program itself on a folder: `explorer <folder>` on Windows,
// without waiting; on Linux the same as open_folder. False when it could not be started.
bool start_file_manager(const std::string &folder);

// Opens a web address in the user's default browser. Only http and https addresses are
// opened; any other scheme, or text with blanks or control characters, is refused (false).
// A hook, when set, takes accepted addresses instead of the browser (tests); an empty
// function removes it.
bool open_url(const std::string &url);
void set_open_url_hook(std::function<bool(const std::string &url)> hook);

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

// True when a received file of this relative path ("/" or "\\" separated) only serves to
// point code loading elsewhere, so that an update never places it, signed or not: a
// "qt.conf" in any folder (Qt loads its plugins from where it says); on Windows also a
// "<name>.exe.local" file or folder anywhere on the path (DLL redirection) and an external
// "<name>.exe.manifest" or "<name>.dll.manifest", letter case ignored there.
bool redirects_code_loading(const std::string &rel_path);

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
// about two seconds, keeps the old executable as `exe_path` + ".old", moves `new_path` over
// `exe_path`, starts it detached and deletes itself. When the new launcher ends before it
// has removed the marker (swap_marker_path(), named to it by SWAP_MARKER_ENV, removed at
// its first milestone), however long that took up to SWAP_MILESTONE_WAIT_S, the script
// puts the old executable back and starts it with SWAP_ROLLED_BACK_ENV set to the new one's
// exit code ("unswapped" when the new one could not be put in place); otherwise it removes
// the kept old one. Also makes the marker.
// Returns the script's path; throws std::runtime_error when it cannot be written.
// Windows: the script names the paths through the environment that start_swap_script
// gives it, so that no code page stands between them and cmd. Its name is one of its own
// per run ("v5_update_<pid>_<ticks>.bat"); it waits for the old process to be gone (up to
// about 60 s), retries a held executable for about 30 s and keeps the old one for up to
// about 120 s until the new one's milestone (platform_win_update.cpp).
std::string write_swap_script(const std::string &new_path, const std::string &exe_path);

// The file the swap script waits to see removed by the new launcher.
std::string swap_marker_path();
constexpr const char *SWAP_MARKER_ENV = "V5_SWAP_MARKER";
// How long the swap script waits at most for the new launcher's first milestone before it
// keeps it without further checks.
constexpr int SWAP_MILESTONE_WAIT_S = 120;
constexpr const char *SWAP_ROLLED_BACK_ENV = "V5_SWAP_ROLLED_BACK";

// Starts the swap script without a console and without inherited handles; pass the same
// two paths as to write_swap_script. Throws std::runtime_error when it cannot be started.
void start_swap_script(const std::string &script_path, const std::string &new_path, const std::string &exe_path);

} // namespace platform
