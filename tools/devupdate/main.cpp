// vorlan5-devupdate: the development update server, and the signing helper.
//   vorlan5-devupdate [--port N] [--hold-once POINT] --release DIR
//     --hold-once (tests): stop the first answer that reaches POINT ("PATH@BYTES" or
//     "update_end") until the launcher hangs up or the server gets SIGUSR1.
//   vorlan5-devupdate sign [--cert PEM --key PEM] FILE [OUT]
#include "server.h"
#include "signing.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: vorlan5-devupdate [--port N] [--hold-once POINT] --release DIR\n"
                         "       vorlan5-devupdate sign [--cert PEM --key PEM] FILE [OUT]\n");
    return 2;
}

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int sign(QStringList args)
{
    QString cert = QStringLiteral(V5_DEV_CA_DIR "/signer.pem");
    QString key = QStringLiteral(V5_DEV_CA_DIR "/signer.key");
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--cert") && i + 1 < args.size())
            cert = args[++i];
        else if (args[i] == QLatin1String("--key") && i + 1 < args.size())
            key = args[++i];
        else
            files << args[i];
    }
    if (files.isEmpty() || files.size() > 2)
        return usage();
    QFile in(files[0]);
    if (!in.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("cannot read ") + files[0]);
        return 1;
    }
    const QByteArray content = in.readAll();
    in.close();
    try {
        const std::string signed_bytes =
            devupdate::sign_appended(content.toStdString(), cert.toStdString(), key.toStdString());
        const QString out_path = files.size() == 2 ? files[1] : files[0];
        const QFile::Permissions perms = QFile::permissions(files[0]);
        QFile out(out_path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(signed_bytes.data(), static_cast<qint64>(signed_bytes.size())) !=
                static_cast<qint64>(signed_bytes.size())) {
            say(QStringLiteral("cannot write ") + out_path);
            return 1;
        }
        out.close();
        out.setPermissions(perms);
        say(QStringLiteral("signed %1 with %2").arg(out_path, cert));
    } catch (const std::exception &e) {
        say(QString::fromUtf8(e.what()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args[0] == QLatin1String("sign"))
        return sign(args.mid(1));

    int port = 55559;
    QString release;
    QString hold;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--port") && i + 1 < args.size())
            port = args[++i].toInt();
        else if (args[i] == QLatin1String("--release") && i + 1 < args.size())
            release = args[++i];
        else if (args[i] == QLatin1String("--hold-once") && i + 1 < args.size())
            hold = args[++i];
        else
            return usage();
    }
    if (release.isEmpty() || !QFileInfo(release).isDir())
        return usage();

    // Runs until Ctrl+C or SIGTERM; blocked before the serving thread exists so that
    // only sigwait() below receives them.
    sigset_t wait_for;
    sigemptyset(&wait_for);
    sigaddset(&wait_for, SIGINT);
    sigaddset(&wait_for, SIGTERM);
    sigaddset(&wait_for, SIGUSR1); // releases a hold
    pthread_sigmask(SIG_BLOCK, &wait_for, nullptr);

    devupdate::DevUpdateServer server(QFileInfo(release).absoluteFilePath());
    server.on_event = say;
    // Thousands of small files would cost a write each; the next event flushes them.
    server.on_file_sent = [](const QString &line) { std::printf("%s\n", line.toUtf8().constData()); };
    if (!hold.isEmpty())
        server.hold_once(hold);
    try {
        server.start(port);
    } catch (const std::exception &e) {
        say(QString::fromUtf8(e.what()));
        return 1;
    }
    say(QStringLiteral("Serving %1 on 127.0.0.1:%2").arg(QFileInfo(release).absoluteFilePath()).arg(server.port()));
    int sig = 0;
    while (sigwait(&wait_for, &sig) == 0 && sig == SIGUSR1)
        server.release_hold();
    server.stop();
    return 0;
}
