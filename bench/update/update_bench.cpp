// Figures for the update run (not a test): see run.sh.
//   vorlan5-update-bench run INSTALL_DIR PORT [CACHE_FILE]  one update run; prints seconds, peak RSS
//   vorlan5-update-bench hash DIR                the run's manifest hashing; prints seconds
//   vorlan5-update-bench check DIR CACHE_FILE    the manifest with the digest cache; prints seconds
//   vorlan5-update-bench raw-send DIR PORT       sends every file's bytes over one socket
//   vorlan5-update-bench raw-recv PORT OUT_FILE  receives them into one file
#include "update/digest_cache.h"
#include "update/update_protocol.h"
#include "update/update_run.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

long peak_rss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int listen_on(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0)
        return -1;
    std::printf("listening\n");
    std::fflush(stdout);
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() >= 4 && a[1] == "run") {
        updater::RunSetup setup;
        setup.exe_path = (a[2] + "/vorlan5-launcher").toStdString();
        setup.host = "127.0.0.1";
        setup.port = a[3].toInt();
        setup.swap = [](const std::string &, const std::string &, const updater::StatusFn &) {};
        if (a.size() >= 5)
            setup.digest_cache = a[4]; // as a start has it: the files written get entries
        int outcome = -2;
        QElapsedTimer t;
        t.start();
        updater::_run(setup, {}, {}, [&](int n) { outcome = n; });
        std::printf("seconds %.3f outcome %d peak_rss_kb %ld\n", t.nsecsElapsed() / 1e9, outcome, peak_rss_kb());
        return outcome > 0 ? 0 : 1;
    }
    if (a.size() >= 3 && a[1] == "hash") {
        QElapsedTimer t;
        t.start();
        const auto manifest = updater::_manifest(a[2]);
        std::printf("seconds %.3f files %zu\n", t.nsecsElapsed() / 1e9, manifest.size());
        return 0;
    }
    if (a.size() >= 4 && a[1] == "check") {
        // What a start costs before it connects: load the cache, build the manifest, and
        // write the cache back when anything in it changed.
        QElapsedTimer t;
        t.start();
        updater::DigestCache cache = updater::DigestCache::load(a[3]);
        const auto manifest = updater::_manifest(a[2], &cache);
        if (cache.changed())
            cache.save(a[3]);
        std::printf("seconds %.3f files %zu\n", t.nsecsElapsed() / 1e9, manifest.size());
        return 0;
    }
    if (a.size() >= 4 && a[1] == "raw-send") {
        const int fd = listen_on(a[3].toInt());
        const int client = fd < 0 ? -1 : accept(fd, nullptr, nullptr);
        if (client < 0)
            return 1;
        QByteArray block(65536, '\0');
        QDirIterator it(a[2], QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                return 1;
            qint64 n;
            while ((n = f.read(block.data(), block.size())) > 0)
                if (send(client, block.constData(), static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    return 1;
        }
        close(client);
        return 0;
    }
    if (a.size() >= 4 && a[1] == "raw-recv") {
        updater::Connection *conn = nullptr;
        QElapsedTimer t;
        t.start();
        auto owned = updater::Connection::open("127.0.0.1", a[2].toInt());
        conn = owned.get();
        QFile out(a[3]);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(65536, '\0');
        std::size_t n;
        long long total = 0;
        while ((n = conn->receive(block.data(), static_cast<std::size_t>(block.size()))) > 0) {
            out.write(block.constData(), static_cast<qint64>(n));
            total += static_cast<long long>(n);
        }
        out.close();
        std::printf("seconds %.3f bytes %lld\n", t.nsecsElapsed() / 1e9, total);
        return 0;
    }
    std::fprintf(stderr, "usage: see run.sh\n");
    return 2;
}
