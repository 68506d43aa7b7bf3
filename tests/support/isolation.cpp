#include "isolation.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testenv {

namespace {

[[noreturn]] void _give_up(const char *what, const std::string &why, const char *hint = nullptr)
{
    std::fprintf(stderr, "[isolation] %s: %s.%s%s\n", what, why.c_str(), hint ? " " : "", hint ? hint : "");
    std::fflush(stderr);
    std::_Exit(2);
}

// Threads of this process, from /proc; -1 when it cannot be read.
int _thread_count()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int n = 0;
    while (const dirent *e = readdir(tasks))
        if (e->d_name[0] != '.')
            ++n;
    closedir(tasks);
    return n;
}

void _enter_own_network()
{
    static const char hint[] = "This build runs its fixed-port tests each in a network namespace of its own, "
                               "which needs root; configure it with -DV5_TEST_OWN_NETWORK=OFF to run them one "
                               "at a time under a CTest lock instead.";
    // unshare() moves the calling thread only: a thread started earlier would stay outside.
    if (_thread_count() != 1)
        _give_up("cannot enter a network namespace", "other threads run already");
    if (unshare(CLONE_NEWNET) != 0)
        _give_up("unshare(CLONE_NEWNET) failed", std::strerror(errno), hint);
    // A new namespace has only a loopback device, and it is down.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        _give_up("no socket in the new network namespace", std::strerror(errno));
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &lo) != 0)
        _give_up("cannot read the loopback's flags", std::strerror(errno));
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &lo) != 0)
        _give_up("cannot bring the loopback up", std::strerror(errno), hint);
    close(fd);
}

OwnXvfb own_display; // the one OWN_DISPLAY asks for

void _stop_own_display()
{
    stop_xvfb(own_display);
}

// Starts Xvfb on display `number` with one screen of `width` x `height` (at `dpi`, when
// above 0); its pid, or -1 when it ended without taking the display. `missing` is set when
// Xvfb is not installed.
pid_t _try_xvfb(int number, int width, int height, int dpi, bool &missing)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const std::string display = ":" + std::to_string(number);
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string dots = std::to_string(dpi);
    // As scripts/test.sh starts it: -noreset (a reset refuses clients meanwhile), no TCP.
    std::vector<const char *> args = {"Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-noreset", "-screen",
                                      "0",    screen.c_str(),  "-nolisten",  "tcp"};
    if (dpi > 0) {
        args.push_back("-dpi");
        args.push_back(dots.c_str());
    }
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    if (pid == 0) {
        // Ends with the test however the test ends (CTest's time limit kills it).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        close(ready[0]);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execvp("Xvfb", const_cast<char *const *>(args.data()));
        _exit(127);
    }
    close(ready[1]);
    // Xvfb writes its display number once it accepts connections; it ends at once when the
    // number is taken (its lock file, or a socket it cannot make).
    std::string written;
    for (;;) {
        pollfd p{ready[0], POLLIN, 0};
        const int n = poll(&p, 1, 20000);
        if (n < 0 && errno == EINTR)
            continue;
        char c;
        if (n <= 0 || read(ready[0], &c, 1) != 1 || c == '\n')
            break;
        written += c;
    }
    close(ready[0]);
    if (written == std::to_string(number))
        return pid;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
    return -1;
}

void _start_own_display()
{
    own_display = start_xvfb(1920, 1080, 96);
    if (own_display.pid <= 0)
        _give_up("Xvfb did not start", own_display.why);
    std::atexit(_stop_own_display);
    setenv("DISPLAY", own_display.display.c_str(), 1);
    unsetenv("XAUTHORITY");
}

} // namespace

OwnXvfb start_xvfb(int width, int height, int dpi)
{
    // A number of our own choosing, with its lock file, rather than -displayfd alone: with
    // -displayfd, Xvfb counts a number as free when its abstract socket is, and abstract
    // sockets belong to a network namespace, so an Xvfb started in another namespace can
    // take the number, and the socket file in /tmp/.X11-unix, of a display in use (seen).
    // A number whose lock or socket file exists is left alone.
    unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
    for (int attempt = 0; attempt < 40; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        const int number = 1000 + static_cast<int>((seed >> 8) % 4000);
        const std::string n = std::to_string(number);
        if (access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 || access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0)
            continue;
        bool missing = false;
        const pid_t pid = _try_xvfb(number, width, height, dpi, missing);
        if (missing)
            return {-1, {}, "it is not installed"};
        if (pid > 0)
            return {pid, ":" + n, {}};
    }
    return {-1, {}, "no free display number in 40 tries"};
}

void stop_xvfb(OwnXvfb &x)
{
    if (x.pid <= 0)
        return;
    kill(x.pid, SIGTERM);
    waitpid(x.pid, nullptr, 0);
    x.pid = -1;
}

void isolate_as_asked()
{
    const char *asked = std::getenv("V5_TEST_OWN");
    if (!asked || !*asked)
        return;
    const std::string what = "," + std::string(asked) + ",";
    // A test program that this one starts (a child per case or per scale) stays in what
    // this one made, with the servers this process started, instead of making more.
    unsetenv("V5_TEST_OWN");
    if (what.find(",network,") != std::string::npos)
        _enter_own_network();
    if (what.find(",display,") != std::string::npos)
        _start_own_display();
}

} // namespace testenv
