// The credential store's own steps, for the store itself, its tests and fuzz targets.
#pragma once

#include "credentials/credentials.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace credentials {

constexpr int KEY_ITERATIONS = 200000;
constexpr int KEY_LENGTH = 32;

// MachineGuid / machine-id, else the hardware address in decimal, else "0". Never fails.
QString _machine_id();

// PBKDF2-HMAC-SHA256 of the identifier with the built-in salt: the 32-byte Fernet key.
QByteArray _derive_key(const QString &machine_id);
QByteArray _derive_key();

// The data folder's credential file; makes the folder (and its parents) on every call.
QString _creds_path();

namespace detail {

// The machine the store is bound to. Left empty, this machine's identifier; tests hand in
// their own.
struct StoreEnv {
    std::optional<QString> machine_id;
};

void save_credentials(const QString &email, const QString &password, const StoreEnv &env);
std::optional<QVariantMap> load_credentials(const StoreEnv &env);

// The object that the content of a credential file holds under `key`, or nothing when the
// token does not verify (its HMAC is checked before anything is decrypted), the plaintext
// is no UTF-8 or no JSON object. Never throws.
std::optional<QVariantMap> _read_token(const QByteArray &key, const QByteArray &content);

// PBKDF2-HMAC-SHA256 itself. Throws std::runtime_error when OpenSSL fails.
QByteArray _pbkdf2_hmac_sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length);

} // namespace detail

} // namespace credentials
