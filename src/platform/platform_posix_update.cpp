// Linux side of the seam for updates: which files need a signature, and the swap script.
#include "platform/platform.h"
#include "platform/posix_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace platform {

namespace {

std::string shell_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

bool needs_signature(const std::string &rel_path, const std::string &exe_name)
{
    if (rel_path == exe_name)
        return true;
    const std::size_t slash = rel_path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
    const bool ends_so = name.size() >= 3 && name.compare(name.size() - 3, 3, ".so") == 0;
    return ends_so || name.find(".so.") != std::string::npos;
}

bool redirects_code_loading(const std::string &rel_path)
{
    const std::size_t slash = rel_path.find_last_of("/\\");
    return rel_path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "qt.conf") == 0;
}

// The script keeps the old program beside the new one (a hard link, else a copy) until the
// new one has reached its first milestone: the new launcher removes the marker named by
// V5_SWAP_MARKER then. When the new one ends with the marker still there, however long it
// took to get that far, the old program goes back by a rename and starts with
// V5_SWAP_ROLLED_BACK set to the new one's exit status. Only a new launcher that neither
// reaches its milestone nor ends within SWAP_MILESTONE_WAIT_S is kept as it is (a start
// that slow is stuck, not failed; a cold start under a virus scan takes well over 10 s).
// The executable's name is only ever changed by rename(2), so it holds a whole program,
// old or new, whenever the script is stopped.
std::string write_swap_script(const std::string &new_path, const std::string &exe_path)
{
    const std::string script = temp_dir() + "/v5_update.sh";
    const std::string marker = swap_marker_path();
    std::string text = "#!/bin/sh\n";
    text += "exe=" + shell_quote(exe_path) + "\n";
    text += "new=" + shell_quote(new_path) + "\n";
    text += "old=" + shell_quote(exe_path + ".old") + "\n";
    text += "marker=" + shell_quote(marker) + "\n";
    text += "lock=" + shell_quote(detail::instance_lock_path()) + "\n";
    text += R"sh(unset V5_SWAP_MARKER V5_SWAP_ROLLED_BACK
finish() { rm -f "$marker" "$0"; exit 0; }
# Whether a child has ended: gone, or a zombie not waited for yet. Without /proc nothing
# counts as ended, so the new launcher is kept rather than rolled back by mistake.
ended() {
  [ -r /proc/$$/stat ] || return 1
  [ -r /proc/$1/stat ] || return 0
  read -r stat < /proc/$1/stat || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
# The old launcher ends itself right after starting this script. A new one started while
# the old one still holds the single-instance lock would only find it running, so wait (at
# most 60 s) until the lock is free. Without flock(1), the fixed wait of old.
if command -v flock >/dev/null 2>&1; then
  flock -w 60 "$lock" true 2>/dev/null || true
else
  sleep 2
fi
if ! ln -f "$exe" "$old" 2>/dev/null && ! cp -p "$exe" "$old" 2>/dev/null; then
  rm -f "$new" "$old"
  V5_SWAP_ROLLED_BACK=unswapped "$exe" </dev/null >/dev/null 2>&1 &
  finish
fi
if ! mv -f "$new" "$exe"; then
  rm -f "$old"
  V5_SWAP_ROLLED_BACK=unswapped "$exe" </dev/null >/dev/null 2>&1 &
  finish
fi
V5_SWAP_MARKER=$marker "$exe" </dev/null >/dev/null 2>&1 &
pid=$!
deadline=$(($(date +%s) + )sh" +
            std::to_string(SWAP_MILESTONE_WAIT_S) + R"sh())
while [ "$(date +%s)" -lt $deadline ]; do
  # Ended first, marker second: the launcher removes the marker before it can end.
  if ended $pid; then
    [ -e "$marker" ] || break
    wait $pid
    code=$?
    mv -f "$old" "$exe"
    V5_SWAP_ROLLED_BACK=$code "$exe" </dev/null >/dev/null 2>&1 &
    finish
  fi
  [ -e "$marker" ] || break
  sleep 0.1
done
rm -f "$old"
finish
)sh";
    // Replace any earlier script or marker rather than write through a file (or link) left
    // there; every byte of the script checked, down to its close.
    unlink(marker.c_str());
    int marker_fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker_fd < 0 || close(marker_fd) != 0)
        throw std::runtime_error("cannot write " + marker + ": " + std::strerror(errno));
    unlink(script.c_str());
    int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        throw std::runtime_error("cannot write " + script + ": " + std::strerror(errno));
    const char *at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            close(fd);
            unlink(script.c_str());
            throw std::runtime_error("cannot write " + script + ": " + std::strerror(err));
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const int err = errno;
        unlink(script.c_str());
        throw std::runtime_error("cannot write " + script + ": " + std::strerror(err));
    }
    return script;
}

std::string swap_marker_path()
{
    return temp_dir() + "/v5_update.pending";
}

void start_swap_script(const std::string &script_path, const std::string &, const std::string &)
{
    // The script names both paths itself: sh takes them as the bytes they are.
    // The grandchild runs the script in a session of its own; a close-on-exec pipe tells
    // whether exec worked.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot start the swap script: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        throw std::runtime_error(std::string("cannot start the swap script: ") + std::strerror(err));
    }
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int err = errno;
            [[maybe_unused]] ssize_t w = write(report[1], &err, sizeof err);
            _exit(1);
        }
        if (grandchild > 0)
            _exit(0);
        setsid();
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        // Nothing of the launcher's is inherited but the report pipe, which exec closes.
        const int keep = report[1];
        if (keep > 3)
            close_range(3, static_cast<unsigned>(keep) - 1, 0);
        close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
        execl("/bin/sh", "sh", script_path.c_str(), static_cast<char *>(nullptr));
        const int err = errno;
        [[maybe_unused]] ssize_t w = write(keep, &err, sizeof err);
        _exit(127);
    }
    const int err = detail::exec_report(child, report);
    if (err > 0)
        throw std::runtime_error(std::string("cannot start /bin/sh: ") + std::strerror(err));
}

} // namespace platform
