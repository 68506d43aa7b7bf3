// Linux side of the seam: process, single instance and show requests.
#include "platform/platform.h"
#include "platform/posix_util.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// How long xdg-open is given to say whether it handed a folder on.
constexpr int OPENER_ANSWER_MS = 5000;

void reopen_on_null(int fd, int flags)
{
    if (fcntl(fd, F_GETFD) != -1)
        return;
    int null_fd = open("/dev/null", flags);
    if (null_fd < 0)
        return;
    if (null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
    }
}

void fault_handler(int sig)
{
    // Only async-signal-safe calls here.
    static const char head[] = "Fatal signal; stack:\n";
    [[maybe_unused]] ssize_t w = write(STDERR_FILENO, head, sizeof head - 1);
    void *frames[128];
    int n = backtrace(frames, 128);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string runtime_dir_or_temp(const std::string &name_with_uid, const std::string &plain_name)
{
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
        struct stat st {};
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode))
            return std::string(xdg) + "/" + plain_name;
    }
    return temp_dir() + "/" + name_with_uid;
}

void on_broken_pipe(int)
{
    // Nothing: the write that raised it fails with EPIPE, which its caller ignores.
}

constexpr const char *MUTEX_NAME = "Vorlan5LauncherMutex";

void set_timeout(int fd, int option, std::chrono::milliseconds limit)
{
    if (limit < std::chrono::milliseconds(1))
        limit = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// One accepted show request's connection: closed when the last answer handle goes.
struct ShowClient {
    int fd;
    explicit ShowClient(int f) : fd(f) {}
    ~ShowClient() { close(fd); }
    ShowClient(const ShowClient &) = delete;
    ShowClient &operator=(const ShowClient &) = delete;
};

// The per-user show-request socket's address; false when the path does not fit.
bool show_socket_address(sockaddr_un &addr)
{
    const std::string path = show_request_socket_path();
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A stream socket for the show-request address put in `addr`; -1 when there is none.
int show_socket(sockaddr_un &addr)
{
    if (!show_socket_address(addr))
        return -1;
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

} // namespace

void redirect_missing_std_streams()
{
    reopen_on_null(STDERR_FILENO, O_WRONLY);
    reopen_on_null(STDOUT_FILENO, O_WRONLY);
}

void install_fault_dump()
{
    // Make sure backtrace() has loaded libgcc before a fault, when allocating is unsafe.
    void *warm[1];
    backtrace(warm, 1);
    for (int sig : {SIGSEGV, SIGILL, SIGABRT, SIGBUS, SIGFPE})
        std::signal(sig, fault_handler);
}

void ignore_broken_pipe()
{
    // A handler rather than SIG_IGN: an ignored signal stays ignored in the programs we
    // start (ffmpeg, xdg-open, the swap script), a handler goes back to the default there.
    struct sigaction sa {};
    sa.sa_handler = on_broken_pipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, nullptr);
}

void keep_large_blocks_apart()
{
#ifdef __GLIBC__
    // Setting the bar fixes it. At glibc's own starting value, 128 KiB, the browser's many
    // blocks of a few hundred KiB made the start a fifth slower; from 1 MiB up they are few.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void release_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void kill_self_with_code_9()
{
    _exit(9);
}

std::string temp_dir()
{
    const char *t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string home_dir()
{
    const char *h = std::getenv("HOME");
    return h ? h : "";
}

std::string executable_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

const char *program_suffix()
{
    return "";
}

std::string detail::instance_lock_path()
{
    const std::string uid = std::to_string(getuid());
    return runtime_dir_or_temp(std::string(MUTEX_NAME) + "-" + uid + ".lock", std::string(MUTEX_NAME) + ".lock");
}

InstanceLock acquire_single_instance()
{
    const std::string path = detail::instance_lock_path();
    // Held open (and locked) until the process ends; the kernel drops the lock then.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return InstanceLock::acquired;
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK)
        return InstanceLock::already_running;
    throw std::runtime_error("cannot lock " + path + ": " + std::strerror(err));
}

std::string show_request_socket_path()
{
    const std::string uid = std::to_string(getuid());
    return runtime_dir_or_temp("Vorlan5Launcher-" + uid + ".sock", "Vorlan5Launcher.sock");
}

void bring_back_windows(const std::string &title)
{
    sockaddr_un addr;
    const int fd = show_socket(addr);
    if (fd < 0)
        return;
    // One deadline for connecting, sending and the answer: a running launcher that is busy
    // or stuck never keeps this start from ending.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(SHOW_REQUEST_TIMEOUT_MS);
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()); };
    set_timeout(fd, SO_SNDTIMEO, left()); // also bounds connect() on a full backlog
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string msg = "show " + title + "\n";
        set_timeout(fd, SO_SNDTIMEO, left());
        if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size())) {
            // The answer (or the running launcher closing its end) means the windows are
            // back; give up when the deadline passes.
            char c;
            while (left().count() > 0) {
                set_timeout(fd, SO_RCVTIMEO, left());
                ssize_t r = recv(fd, &c, 1, 0);
                if (r >= 0 || (errno != EINTR))
                    break;
            }
        }
    }
    close(fd);
}

void serve_show_requests(std::function<void(const std::string &title, ShowAnswer answer)> on_show)
{
    sockaddr_un addr;
    const int fd = show_socket(addr);
    if (fd < 0)
        return;
    // We hold the instance lock, so a socket file left here belongs to a launcher that died.
    unlink(addr.sun_path);
    mode_t old_mask = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old_mask);
    if (rc != 0 || listen(fd, 4) != 0) {
        close(fd);
        return;
    }
    std::thread([fd, on_show = std::move(on_show)] {
        for (;;) {
            int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            auto client = std::make_shared<ShowClient>(accepted);
            // Only the same user may ask us to show our windows.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (getsockopt(client->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
                continue;
            // A client that connects and says nothing must not stall the next one.
            set_timeout(client->fd, SO_RCVTIMEO, std::chrono::milliseconds(SHOW_REQUEST_TIMEOUT_MS));
            std::string line;
            char buf[256];
            while (line.find('\n') == std::string::npos && line.size() < 1024) {
                ssize_t n = recv(client->fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                line.append(buf, static_cast<size_t>(n));
            }
            auto nl = line.find('\n');
            if (nl == std::string::npos || line.compare(0, 5, "show ") != 0)
                continue;
            ShowAnswer answer = [client] {
                [[maybe_unused]] ssize_t w = send(client->fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
                shutdown(client->fd, SHUT_RDWR);
            };
            on_show(line.substr(5, nl - 5), std::move(answer));
        }
    }).detach();
}

namespace detail {

bool start_opener(const std::string &target, int answer_ms)
{
    // xdg-open runs in a grandchild, so no zombie is left for the launcher to reap: the
    // child in between waits up to `answer_ms` for its exit status and passes it on as its
    // own, or ends with 0 once the bound is past (xdg-open returns when it has handed the
    // target on; a program it runs in the foreground keeps it busy, which means handed on).
    // A close-on-exec pipe carries the errno of a fork or exec that failed: it closes unread
    // when xdg-open started. Only async-signal-safe calls between fork and exec or _exit.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int err = errno;
            (void)!write(report[1], &err, sizeof err);
            _exit(1);
        }
        if (grandchild == 0) {
            setsid();
            execlp("xdg-open", "xdg-open", target.c_str(), static_cast<char *>(nullptr));
            const int err = errno;
            (void)!write(report[1], &err, sizeof err);
            _exit(127);
        }
        if (answer_ms <= 0)
            _exit(0);
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(grandchild, &status, WNOHANG);
            if (done == grandchild) {
                if (WIFEXITED(status))
                    _exit(WEXITSTATUS(status));
                _exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
            }
            if (done < 0 && errno != EINTR)
                _exit(0);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (waited_ms >= answer_ms)
                _exit(0);
            const timespec step{0, 10 * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
    }
    close(report[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got != 0)
        return false; // xdg-open could not be started
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace detail

bool open_folder(const std::string &folder)
{
    // Folders are opened from host calls, on workers: waiting for the answer holds no window.
    return detail::start_opener(folder, OPENER_ANSWER_MS);
}

} // namespace platform
