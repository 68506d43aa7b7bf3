// The path checks: where the update run may write a received file (_safe_destination) and
// which file delete_download may remove. Paths are built from the input: plain bytes,
// and tokens for "..", both separators, links that lead out of the folder or stay inside,
// NUL, a long name, a lone surrogate, names that are no UTF-8 on disk, absolute and drive
// prefixes. The property: an accepted path always resolves inside its folder, and a
// refused delete removes nothing.
#include "support/fuzz_support.h"
#include "update/update_run.h"
#include "web/api.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root, home, downloads, install, outside;
};

void touch(const fs::path &p, std::size_t size)
{
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

void link(const fs::path &target, const fs::path &at)
{
    std::error_code ec;
    fs::create_symlink(target, at, ec);
}

// Both folders hold plain files, a folder, links that lead out (to a folder, to a file),
// links that stay inside, a dangling link and a name that is no UTF-8; a sibling folder
// outside holds what must never be reached. Missing pieces are put back before every input.
void build(const Fixture &f)
{
    for (const fs::path &dir : {f.downloads, f.install}) {
        fs::create_directories(dir / "sub" / "deeper");
        touch(dir / "a.txt", 1);
        touch(dir / "sub" / "b.txt", 2);
        touch(dir / "sub" / "deeper" / "c.txt", 3);
        touch(dir / "\xc3\xa9 x.bin", 4);
        touch(dir / "bad\xff\xfe", 5);
        link(f.outside, dir / "out_dir");
        link(f.outside / "secret.txt", dir / "out_file");
        link("sub", dir / "in_dir");
        link(dir / "a.txt", dir / "in_file");
        link(f.root / "nowhere", dir / "dangling");
        link("..", dir / "sub" / "up");
    }
    fs::create_directories(f.outside / "inner");
    touch(f.outside / "secret.txt", 6);
    touch(f.outside / "inner" / "secret2.txt", 7);
    touch(f.home / "Documents" / "Vorlan5" / "credentials.dat", 8);
    touch(f.home / "Documents" / "Vorlan5" / "Downloads.txt", 9);
}

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture x;
        x.root = fuzz::make_temp_root("paths");
        x.home = x.root / "home";
        x.downloads = x.home / "Documents" / "Vorlan5" / "Downloads";
        x.install = x.root / "install dir";
        x.outside = x.root / "outside";
        setenv("HOME", x.home.c_str(), 1);
        build(x);
        // Relative paths resolve from inside the downloads folder's subfolder.
        if (chdir((x.downloads / "sub").c_str()) != 0)
            fuzz::fail("chdir");
        return x;
    }();
    return f;
}

QString from_fs(const fs::path &p)
{
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
}

// The input as a path: bytes below 0x80 stand for themselves, the rest pick tokens.
QString make_path(const uint8_t *data, size_t size, const fs::path &folder)
{
    QString out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            out += QChar(b);
            continue;
        }
        switch ((b - 0x80) % 25) {
        case 0:
            out += QStringLiteral("..");
            break;
        case 1:
            out += QLatin1Char('/');
            break;
        case 2:
            out += QLatin1Char('\\');
            break;
        case 3:
            out += QStringLiteral("out_dir");
            break;
        case 4:
            out += QStringLiteral("out_file");
            break;
        case 5:
            out += QStringLiteral("in_dir");
            break;
        case 6:
            out += QStringLiteral("in_file");
            break;
        case 7:
            out += QStringLiteral("sub");
            break;
        case 8:
            out += QStringLiteral("a.txt");
            break;
        case 9:
            out += QChar(0);
            break;
        case 10:
            out += QString(300, QLatin1Char('n'));
            break;
        case 11:
            out += QChar(0xd800);
            break; // a lone surrogate
        case 12:
            out += QFile::decodeName("bad\xff\xfe");
            break;
        case 13:
            out += QString::fromUtf8("\xc3\xa9 x.bin");
            break;
        case 14:
            out += from_fs(folder);
            break;
        case 15:
            out += QStringLiteral("C:");
            break;
        case 16:
            out += QStringLiteral("dangling");
            break;
        case 17:
            out += QStringLiteral("up");
            break;
        case 18:
            out += QStringLiteral("deeper");
            break;
        case 19:
            out += QStringLiteral("b.txt");
            break;
        case 20:
            out += from_fs(fixture().outside);
            break;
        case 21:
            out += QStringLiteral("secret.txt");
            break;
        case 22:
            out += QLatin1Char('.');
            break;
        case 24: // a sibling whose name starts like the folder's
            out += QStringLiteral("../Downloads.txt");
            break;
        default:
            out += QChar(0x4e2d);
            break;
        }
    }
    return out;
}

void check_destination(const QString &rel)
{
    const Fixture &f = fixture();
    const QString dest = updater::_safe_destination(from_fs(f.install), rel);
    if (dest.isEmpty())
        return;
    const std::string what = "accepted \"" + rel.toStdString() + "\" as \"" + dest.toStdString() + "\"";
    fuzz::check(!dest.startsWith(QLatin1Char('/')) && !dest.contains(QLatin1Char('\\')),
                what + ": not a plain relative path");
    for (const QString &step : dest.split(QLatin1Char('/')))
        fuzz::check(!step.isEmpty() && step != QLatin1String(".") && step != QLatin1String(".."),
                    what + ": an empty, \".\" or \"..\" step");
    // The folder the file lands in must resolve inside (the file itself is renamed into
    // place, which replaces a link rather than following it).
    const fs::path parent = (f.install / fs::path(QFile::encodeName(dest).toStdString())).parent_path();
    std::error_code ec;
    // A step longer than the file system holds can never be made, so nothing lands there:
    // the run's write fails with the system's own words.
    fs::symlink_status(parent, ec);
    if (ec == std::errc::filename_too_long)
        return;
    const bool is_install = fs::weakly_canonical(parent, ec) == fs::canonical(f.install, ec) && !ec;
    fuzz::check(is_install || fuzz::resolves_inside(parent, f.install),
                what + ": its folder resolves outside the install folder");
}

void check_delete(const QString &path)
{
    const Fixture &f = fixture();
    const auto before = fuzz::snapshot(f.root);
    LauncherApi api;
    const bool deleted = api.delete_download(path);
    const auto after = fuzz::snapshot(f.root);
    const std::string what = "delete_download(\"" + path.toStdString() + "\")";
    if (!deleted) {
        fuzz::check(before == after, what + " gave false but changed the files");
        return;
    }
    // Exactly one file went, and it was inside the downloads folder.
    std::vector<std::string> gone;
    for (const auto &[name, kind] : before)
        if (!after.count(name))
            gone.push_back(name);
    fuzz::check(after.size() + 1 == before.size() && gone.size() == 1, what + " removed other than one entry");
    const std::string prefix = fs::path("home/Documents/Vorlan5/Downloads/").string();
    fuzz::check(gone[0].rfind(prefix, 0) == 0, what + " removed " + gone[0] + ", outside the downloads folder");
    fuzz::check(before.at(gone[0]).rfind("file:", 0) == 0, what + " removed " + gone[0] + ", not a file");
    build(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Fixture &f = fixture();
    if (data[0] & 1) {
        check_destination(make_path(data + 1, size - 1, f.install));
    } else {
        QString path = make_path(data + 1, size - 1, f.downloads);
        // Half the inputs start inside the downloads folder, as the page's own paths do.
        if (data[0] & 2)
            path = from_fs(f.downloads) + QLatin1Char('/') + path;
        check_delete(path);
    }
    return 0;
}
