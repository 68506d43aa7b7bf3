#include "credentials/credentials_p.h"

#include "core/atomic_file.h"
#include "core/compact_json.h"
#include "core/paths.h"
#include "credentials/fernet.h"
#include "platform/platform.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace credentials {

namespace {

// The converter state counts what could not be decoded. Without it the codec would put replacement
// characters in place of bad bytes and damaged text would pass. remainingChars catches a sequence
// cut off at the end, such as a last byte of 0xC3 with nothing after it.
std::optional<QString> decode_utf8(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

QString machine_id_of(const detail::StoreEnv &env)
{
    return env.machine_id ? *env.machine_id : _machine_id();
}

} // namespace

// The key depends on which source answers: if the identifier changes, a file saved earlier no
// longer decrypts and loads as nothing.
QString _machine_id()
{
    const std::string guid = platform::machine_guid();
    if (!guid.empty())
        return QString::fromStdString(guid);
    // No adapter either: a fixed identifier keeps the file readable from start to start.
    const auto mac = platform::hardware_address();
    return QString::number(mac ? *mac : 0);
}

QByteArray _derive_key(const QString &machine_id)
{
    // Salt, iteration count and key length all go into the key, so changing one makes existing
    // files unreadable. The assertion notices a salt of another length at compile time, but not
    // other characters of the same length.
    static_assert(std::char_traits<char>::length(settings::CREDENTIAL_SALT) == 25, "the salt has 25 characters");
    return detail::_pbkdf2_hmac_sha256(machine_id.toUtf8(), QByteArray(settings::CREDENTIAL_SALT), KEY_ITERATIONS,
                                       KEY_LENGTH);
}

QByteArray _derive_key()
{
    return _derive_key(_machine_id());
}

QString _creds_path()
{
    const QString folder = core::data_dir();
    // mkpath() also succeeds when the folder is already there, so repeated calls do no harm.
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the data folder " + folder.toStdString());
    return core::credentials_file();
}

void save_credentials(const QString &email, const QString &password)
{
    detail::save_credentials(email, password, {});
}

std::optional<QVariantMap> load_credentials()
{
    return detail::load_credentials({});
}

void clear_credentials()
{
    const QString path = _creds_path();
    QFile file(path);
    // A file that does not exist counts as cleared.
    if (file.exists() && !file.remove())
        throw std::runtime_error("cannot delete " + path.toStdString() + ": " + file.errorString().toStdString());
}

namespace detail {

QByteArray _pbkdf2_hmac_sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    // OpenSSL writes straight into this buffer, so it must have its full length beforehand.
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                          reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(), iterations,
                          EVP_sha256(), length, reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw std::runtime_error("PBKDF2-HMAC-SHA256 failed");
    return out;
}

void save_credentials(const QString &email, const QString &password, const StoreEnv &env)
{
    const QByteArray key = _derive_key(machine_id_of(env));
    const QByteArray plaintext =
        core::JsonValue::object({{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
            .to_compact_bytes();
    const QString path = _creds_path();
    const QByteArray token = fernet::encrypt(key, plaintext);

    // A new file in the same folder, every byte of it checked and synced, renamed over the
    // old one: a crash, a full disk or a load at the same moment sees the old token or the
    // new one, never half of one. Owner-only from its creation, also when an older file had
    // wider permissions.
    const QString failure = core::save_file_atomically(path, token, core::SaveOptions{0600, true});
    if (!failure.isEmpty())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + failure.toStdString());
}

std::optional<QVariantMap> load_credentials(const StoreEnv &env)
{
    // This stands outside the try block so that a failure to make the folder reaches the caller;
    // errors inside it become an empty result.
    const QString path = _creds_path();
    if (!QFile::exists(path))
        return std::nullopt;
    try {
        const QByteArray key = _derive_key(machine_id_of(env));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return _read_token(key, file.readAll());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QVariantMap> _read_token(const QByteArray &key, const QByteArray &content)
{
    try {
        const auto plaintext = fernet::decrypt(key, content);
        if (!plaintext)
            return std::nullopt;
        // Decoded strictly before parsing, so that invalid UTF-8 is refused here and does not
        // depend on the JSON parser.
        const auto text = decode_utf8(*plaintext);
        if (!text)
            return std::nullopt;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return std::nullopt;
        return doc.object().toVariantMap();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace detail

} // namespace credentials
