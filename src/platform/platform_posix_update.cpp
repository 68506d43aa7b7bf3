// Linux side of the seam for updates: which files need a signature, and the swap script.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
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

std::string write_swap_script(const std::string &new_path, const std::string &exe_path)
{
    const std::string script = temp_dir() + "/v5_update.sh";
    const std::string text = "#!/bin/sh\n"
                             "sleep 2\n"
                             "mv -f " + shell_quote(new_path) + " " + shell_quote(exe_path) + "\n" +
                             shell_quote(exe_path) + " </dev/null >/dev/null 2>&1 &\n"
                             "rm -f \"$0\"\n";
    // Replace any earlier script rather than write through a file (or link) left there.
    unlink(script.c_str());
    int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        throw std::runtime_error("cannot write " + script + ": " + std::strerror(errno));
    const ssize_t n = write(fd, text.data(), text.size());
    const int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + script + ": " + std::strerror(n < 0 ? err : EIO));
    return script;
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
    close(report[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err))
        throw std::runtime_error(std::string("cannot start /bin/sh: ") + std::strerror(err));
}

} // namespace platform
