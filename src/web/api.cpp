// LauncherApi: credentials, downloads and folders, and the dispatch of calls by name.
#include "web/api.h"

#include "core/fs_path.h"
#include "core/paths.h"
#include "core/trace.h"
#include "credentials/credentials.h"
#include "media/output_names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Base64 as the standard decoder reads it when it is not strict: characters outside the
// alphabet are skipped, a complete padding ends the data, and a group left unfinished is
// a failure ("Incorrect padding").
std::optional<QByteArray> decode_base64_lenient(const QString &text)
{
    auto value = [](char16_t c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size() * 3 / 4);
    int quad_pos = 0, pads = 0;
    unsigned left = 0;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == '=') {
            ++pads;
            if (quad_pos >= 2 && quad_pos + pads >= 4)
                return out;
            continue;
        }
        const int v = value(c);
        if (v < 0)
            continue;
        pads = 0;
        switch (quad_pos) {
        case 0:
            left = static_cast<unsigned>(v);
            quad_pos = 1;
            break;
        case 1:
            out.append(static_cast<char>((left << 2) | (static_cast<unsigned>(v) >> 4)));
            left = static_cast<unsigned>(v) & 0x0f;
            quad_pos = 2;
            break;
        case 2:
            out.append(static_cast<char>((left << 4) | (static_cast<unsigned>(v) >> 2)));
            left = static_cast<unsigned>(v) & 0x03;
            quad_pos = 3;
            break;
        default:
            out.append(static_cast<char>((left << 6) | static_cast<unsigned>(v)));
            quad_pos = 0;
            break;
        }
    }
    if (quad_pos != 0)
        return std::nullopt;
    return out;
}

// The last component of a name given by the page; both separators count, and a drive
// prefix ("C:") is dropped.
QString final_component(const QString &filename)
{
    QString name = filename;
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter())
        name = name.mid(2);
    return name;
}

// True when `path` lies strictly below `folder`, compared component by component.
bool lies_inside(const fs::path &path, const fs::path &folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            break; // a trailing separator on the folder
        if (p == path.end() || *p != *f)
            return false;
    }
    return p != path.end() && !p->empty();
}

QString text_of(const QVariant &value)
{
    if (value.canConvert<QString>() && value.userType() != QMetaType::QVariantList &&
        value.userType() != QMetaType::QVariantMap)
        return value.toString();
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

// A number with no fraction that fits an int; none for anything else (text, true, 1.5).
std::optional<int> whole_number(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        break;
    default:
        return std::nullopt;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(d);
}

} // namespace

LauncherApi::LauncherApi() = default;

// ---- credentials ------------------------------------------------------------------------

bool LauncherApi::save_credentials(const QVariant &email, const QVariant &password)
{
    try {
        credentials::save_credentials(text_of(email), text_of(password));
        return true;
    } catch (...) {
        return false;
    }
}

QVariant LauncherApi::get_credentials()
{
    try {
        if (const auto saved = credentials::load_credentials())
            return *saved;
    } catch (...) {
    }
    return {};
}

bool LauncherApi::clear_credentials()
{
    try {
        credentials::clear_credentials();
        return true;
    } catch (...) {
        return false;
    }
}

// ---- file dialog ------------------------------------------------------------------------

void LauncherApi::trigger_file_dialog(const QString &accept_type)
{
    core::trace(QStringLiteral("[FILEPICK] trigger_file_dialog called, accept_type=") + accept_type);
    try {
        // The main window has no file dialog to offer for an accept type; the request ends here.
        throw std::runtime_error("the main window offers no file dialog");
    } catch (const std::exception &e) {
        core::trace(QStringLiteral("[FILEPICK] error: ") + QString::fromUtf8(e.what()));
    }
}

QVariantList LauncherApi::pick_files(const QString &accept_type)
{
    trigger_file_dialog(accept_type);
    return {};
}

// ---- downloads --------------------------------------------------------------------------

QString LauncherApi::save_download(const QString &filename, const QString &b64data)
{
    const QString folder = core::downloads_dir();
    if (!QDir().mkpath(folder))
        return {};

    QString name = final_component(filename);
    if (name.isEmpty())
        name = QStringLiteral("converted_file");
    // The system would cut the name at a NUL and write a file of another name.
    if (name.contains(QChar(0)))
        return {};

    // Decode first, so that bad data leaves no file behind.
    const auto bytes = decode_base64_lenient(b64data);
    if (!bytes)
        return {};

    // The free name is taken by creating the file (exclusively), so concurrent saves of
    // one name never end up in the same file.
    QString path;
    try {
        path = output_names::claim_download(folder, name);
    } catch (const std::exception &) {
        return {};
    }
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return {};
    }
    return QDir::toNativeSeparators(path);
}

QVariantList LauncherApi::get_existing_downloads()
{
    const QString folder = core::downloads_dir();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the downloads folder " + folder.toStdString());

    QVariantList result;
    try {
        struct Entry {
            fs::path path;
            fs::file_time_type time;
        };
        // One entry that cannot be read (a dangling link, a link loop, no access) is passed
        // over with its trace line; it must not take the rest of the listing with it.
        const auto skipped = [](const fs::filesystem_error &e) {
            core::trace(QStringLiteral("[DOWNLOAD] scan error: ") + QString::fromUtf8(e.what()));
        };
        std::vector<Entry> entries;
        for (const auto &item : fs::directory_iterator(core::to_fs_path(folder))) {
            try {
                entries.push_back({item.path(), fs::last_write_time(item.path())});
            } catch (const fs::filesystem_error &e) {
                skipped(e);
            }
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.time > b.time; });
        for (const auto &entry : entries) {
            try {
                if (!fs::is_regular_file(entry.path))
                    continue;
                const auto size = static_cast<qlonglong>(fs::file_size(entry.path));
                QVariantMap item;
                item.insert(QStringLiteral("name"), core::from_fs_path(entry.path.filename()));
                item.insert(QStringLiteral("path"), QDir::toNativeSeparators(core::from_fs_path(entry.path)));
                item.insert(QStringLiteral("size"), size);
                result.append(item);
            } catch (const fs::filesystem_error &e) {
                skipped(e);
            }
        }
    } catch (const std::exception &e) {
        core::trace(QStringLiteral("[DOWNLOAD] scan error: ") + QString::fromUtf8(e.what()));
    }
    return result;
}

bool LauncherApi::delete_download(const QString &filepath)
{
    try {
        // The system would read the path only up to a NUL and delete some other file.
        if (filepath.contains(QChar(0)))
            throw std::invalid_argument("embedded null byte");
        // Every step is resolved by the system, links and ".." alike, in the order the
        // path gives them: "missing/../link/x" then fails at "missing", as the system itself
        // would, where resolving only up to the first missing step and collapsing the rest
        // as text would have followed "link" out of the folder.
        std::error_code ec;
        const fs::path folder = fs::canonical(fs::absolute(core::to_fs_path(core::downloads_dir())), ec);
        if (ec)
            return false; // no downloads folder: nothing lies inside it
        const fs::path target = fs::canonical(fs::absolute(core::to_fs_path(filepath)), ec);
        if (ec) {
            // Nothing there (or a step on the way that is no folder): nothing to delete.
            if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
                return false;
            throw fs::filesystem_error("cannot resolve", core::to_fs_path(filepath), ec);
        }
        if (!lies_inside(target, folder))
            return false;
        if (fs::is_directory(target))
            throw fs::filesystem_error("cannot delete", target, std::make_error_code(std::errc::is_a_directory));
        // The resolved path, which holds no link, is the one that was checked and the one
        // removed.
        if (!fs::remove(target))
            return false; // gone in the meantime
        core::trace(QStringLiteral("[DOWNLOAD] deleted ") + filepath);
        return true;
    } catch (const std::exception &e) {
        core::trace(QStringLiteral("[DOWNLOAD] delete failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

void LauncherApi::open_downloads_folder()
{
    const QString folder = core::downloads_dir();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the downloads folder " + folder.toStdString());
    if (platform::bring_first_window_with({"vorlan5", "downloads"})) {
        core::trace(QStringLiteral("[DOWNLOAD] brought existing Explorer window to front"));
        return;
    }
    const QString native = QDir::toNativeSeparators(folder);
    if (!platform::open_folder(native.toStdString()))
        throw std::runtime_error("cannot open the folder " + native.toStdString());
    core::trace(QStringLiteral("[DOWNLOAD] opened ") + native);
}

void LauncherApi::open_file_folder(const QString &path)
{
    // The folder is everything before the last separator of the system ("\\" too on Windows).
    const int cut = QDir::fromNativeSeparators(path).lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return;
    const QString folder = cut == 0 ? path.left(1) : path.left(cut);
    if (!QFileInfo(folder).isDir())
        return;
    if (!platform::start_file_manager(folder.toStdString()))
        throw std::runtime_error("cannot start the file manager for " + folder.toStdString());
}

// ---- dispatch ---------------------------------------------------------------------------

namespace {

// The arguments of one call as the page passed them.
class Args {
public:
    Args(const QString &name, const QVariantList &args) : name_(name), args_(args) {}

    // A required argument the page left out fails the call, as a missing parameter would.
    const QVariant &at(int i) const
    {
        if (i >= args_.size())
            throw std::invalid_argument(name_.toStdString() + ": missing argument " + std::to_string(i + 1));
        return args_.at(i);
    }
    QString text(int i) const { return text_of(at(i)); }
    // An optional argument; missing or null takes the default.
    bool given(int i) const { return i < args_.size() && !args_.at(i).isNull(); }
    QString text_or(int i, const QString &fallback) const { return given(i) ? text_of(args_.at(i)) : fallback; }

private:
    const QString &name_;
    const QVariantList &args_;
};

struct Operation {
    QString name;
    QVariant (*run)(LauncherApi &api, const Args &args);
};

// Every operation, in the order of the class: the names the bridge offers and the one
// place a name leads to its method.
const std::vector<Operation> &operations()
{
    static const std::vector<Operation> table = {
        {QStringLiteral("save_credentials"),
         [](LauncherApi &api, const Args &a) -> QVariant { return api.save_credentials(a.at(0), a.at(1)); }},
        {QStringLiteral("get_credentials"), [](LauncherApi &api, const Args &) { return api.get_credentials(); }},
        {QStringLiteral("clear_credentials"),
         [](LauncherApi &api, const Args &) -> QVariant { return api.clear_credentials(); }},
        {QStringLiteral("trigger_file_dialog"),
         [](LauncherApi &api, const Args &a) {
             api.trigger_file_dialog(a.text_or(0, QStringLiteral("all")));
             return QVariant();
         }},
        {QStringLiteral("pick_files"),
         [](LauncherApi &api, const Args &a) -> QVariant {
             return api.pick_files(a.text_or(0, QStringLiteral("all")));
         }},
        {QStringLiteral("open_downloads_folder"),
         [](LauncherApi &api, const Args &) {
             api.open_downloads_folder();
             return QVariant();
         }},
        {QStringLiteral("get_existing_downloads"),
         [](LauncherApi &api, const Args &) -> QVariant { return api.get_existing_downloads(); }},
        {QStringLiteral("delete_download"),
         [](LauncherApi &api, const Args &a) -> QVariant { return api.delete_download(a.text(0)); }},
        {QStringLiteral("check_ffmpeg"), [](LauncherApi &api, const Args &) -> QVariant { return api.check_ffmpeg(); }},
        {QStringLiteral("ensure_ffmpeg"),
         [](LauncherApi &api, const Args &) -> QVariant { return api.ensure_ffmpeg(); }},
        {QStringLiteral("convert_local"),
         [](LauncherApi &api, const Args &a) -> QVariant { return api.convert_local(a.text(0), a.text(1)); }},
        {QStringLiteral("get_video_info"),
         [](LauncherApi &api, const Args &a) -> QVariant { return api.get_video_info(a.text(0)); }},
        {QStringLiteral("compress_video"),
         [](LauncherApi &api, const Args &a) -> QVariant {
             int crf = 18;
             if (a.given(1)) {
                 const std::optional<int> given = whole_number(a.at(1));
                 // Read leniently, "abc" or 23.5 would become some other quality (crf 0 is lossless).
                 if (!given)
                     return QVariantMap{{QStringLiteral("error"), QStringLiteral("crf must be a whole number")}};
                 crf = *given;
             }
             return api.compress_video(a.text(0), crf, a.text_or(2, QStringLiteral("veryslow")));
         }},
        {QStringLiteral("get_compress_progress"),
         [](LauncherApi &api, const Args &) -> QVariant { return api.get_compress_progress(); }},
        {QStringLiteral("open_file_folder"),
         [](LauncherApi &api, const Args &a) {
             api.open_file_folder(a.text(0));
             return QVariant();
         }},
        {QStringLiteral("save_download"),
         [](LauncherApi &api, const Args &a) -> QVariant { return api.save_download(a.text(0), a.text(1)); }},
    };
    return table;
}

} // namespace

const QStringList &LauncherApi::operation_names()
{
    static const QStringList names = [] {
        QStringList out;
        for (const Operation &op : operations())
            out.append(op.name);
        return out;
    }();
    return names;
}

QVariant LauncherApi::call(const QString &name, const QVariantList &args)
{
    for (const Operation &op : operations()) {
        if (op.name == name)
            return op.run(*this, Args(name, args));
    }
    throw std::invalid_argument("unknown operation: " + name.toStdString());
}
