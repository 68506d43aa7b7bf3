// The credential store: one e-mail address and password in credentials.dat, a Fernet
// token under a key derived from the machine identifier. Nothing is kept in memory;
// every call reads the file and derives the key afresh.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace credentials {

constexpr int KEY_ITERATIONS = 200000;
constexpr int KEY_LENGTH = 32;

// Where the store works and which machine it is bound to. Left empty, they are the
// user's home folder and this machine's identifier; tests hand in their own.
struct StoreEnv {
    QString home;
    std::optional<QString> machine_id;
};

// Replaces the file with a token of the pair. Throws std::runtime_error when the data
// folder cannot be made or the file cannot be written.
void save_credentials(const QString &email, const QString &password, const StoreEnv &env = {});

// The saved object ("email", "password"), or nothing when there is no file or it does not
// decrypt and parse under this machine's key (the file is left as it is). Throws only
// when the data folder cannot be made.
std::optional<QVariantMap> load_credentials(const StoreEnv &env = {});

// The object that the content of a credential file holds under `key`, or nothing when the
// token does not verify (its HMAC is checked before anything is decrypted), the plaintext
// is no UTF-8 or no JSON object. Never throws.
std::optional<QVariantMap> _read_token(const QByteArray &key, const QByteArray &content);

// Deletes the file when there is one. Throws when the data folder cannot be made or the
// file cannot be deleted.
void clear_credentials(const StoreEnv &env = {});

// MachineGuid / machine-id, else the hardware address in decimal, else "0". Never fails.
QString _machine_id();

// PBKDF2-HMAC-SHA256 of the identifier with the built-in salt: the 32-byte Fernet key.
QByteArray _derive_key(const QString &machine_id);
QByteArray _derive_key();

// PBKDF2-HMAC-SHA256 itself. Throws std::runtime_error when OpenSSL fails.
QByteArray _pbkdf2_hmac_sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length);

// home/Documents/Vorlan5/credentials.dat; makes the folder (and its parents) on every call.
QString _creds_path(const StoreEnv &env = {});

} // namespace credentials
