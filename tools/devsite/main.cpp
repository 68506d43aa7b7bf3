// vorlan5-devsite: the development site as a program.
//   vorlan5-devsite [--port N] [--cert F --key F] [--serve /url/path=/file/path]... [--demo-password P]
#include "devsite.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

namespace {

// Returns 2 in every case, so a bad command line can leave main in one statement. The --help
// branch prints the same text but drops this value and returns 0.
int _usage(const char *why)
{
    std::fprintf(stderr,
                 "vorlan5-devsite: %s\n"
                 "usage: vorlan5-devsite [--port N] [--cert FILE --key FILE] [--serve /url/path=/file/path]...\n"
                 "                       [--demo-password P]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    devsite::Options options;
    options.port = 8470;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // False for the last argument. An option that lacks its value then fails its own branch
        // and ends in the final else, hence "unknown or incomplete" there.
        const bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            char *end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // strtol stops at the first character it cannot use: "80x" leaves end at 'x' and is
            // refused. A number too big for a long comes back as LONG_MAX and fails the range
            // test.
            if (*end != '\0' || port < 0 || port > 65535)
                return _usage("bad --port");
            options.port = static_cast<int>(port);
        } else if (arg == "--cert" && has_value) {
            options.cert_file = argv[++i];
        } else if (arg == "--key" && has_value) {
            options.key_file = argv[++i];
        } else if (arg == "--serve" && has_value) {
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            // The split is at the first '=', so "/a=/b=c" serves the file "/b=c" at "/a". Refused
            // are a spec without '=', a URL path that does not start with '/', and an empty file
            // path as in "/a=".
            if (eq == std::string::npos || eq == 0 || spec[0] != '/' || eq + 1 == spec.size())
                return _usage("--serve wants /url/path=/file/path");
            options.routes.push_back({spec.substr(0, eq), spec.substr(eq + 1)});
        } else if (arg == "--demo-password" && has_value) {
            options.demo_password = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            _usage("the Vorlan5 development site");
            return 0;
        } else {
            return _usage(("unknown or incomplete option " + arg).c_str());
        }
    }
    if (options.cert_file.empty() != options.key_file.empty())
        return _usage("--cert and --key go together");

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    devsite::DevSite site(options);
    if (!site.start()) {
        std::fprintf(stderr, "vorlan5-devsite: cannot listen on %s:%d%s\n", options.host.c_str(), options.port,
                     options.cert_file.empty() ? "" : " (or the certificate and key do not load)");
        return 1;
    }
    std::printf("Vorlan5 development site: %s/\n", site.base_url().c_str());
    std::printf("Demo account: %s / %s\n", site.demo_email().c_str(), site.demo_password().c_str());
    for (const auto &route : options.routes)
        std::printf("Serving %s at %s%s\n", route.file_path.c_str(), site.base_url().c_str(), route.url_path.c_str());
    // Output to a pipe is buffered and sigwait can block for as long as the site runs, so without
    // the flush a parent process would not see the address.
    std::fflush(stdout);

    int signal_number = 0;
    // Takes the blocked signal as a plain value, with no handler, so stop() runs in ordinary code.
    sigwait(&stop_signals, &signal_number);
    std::printf("Stopping (signal %d)\n", signal_number);
    std::fflush(stdout);
    site.stop();
    return 0;
}
