// Fernet tokens (version 0x80) on OpenSSL: AES-128-CBC with PKCS#7 padding under the last
// 16 key bytes, HMAC-SHA256 under the first 16, URL-safe base64 with padding. Tokens
// written here are read by any standard Fernet implementation and the other way round.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace fernet {

constexpr int KEY_SIZE = 32;
constexpr int IV_SIZE = 16;

// A token of `plaintext` stamped with the current time under a fresh random IV.
// Throws std::runtime_error when the key is not 32 bytes or OpenSSL fails.
QByteArray encrypt(const QByteArray &key, const QByteArray &plaintext);

// The same with a given time stamp (seconds since the epoch) and IV, for known answers.
QByteArray encrypt_at(const QByteArray &key, const QByteArray &plaintext, std::uint64_t timestamp,
                      const QByteArray &iv);

// The plaintext of a token that verifies under `key`; nothing for anything else.
// The time stamp is not compared with the clock: a token of any age is accepted.
std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &token);

// The text form of a key: URL-safe base64 of its 32 bytes, 44 characters with the pad.
QString key_to_text(const QByteArray &key);
// The 32 bytes of a key in text form; nothing when it is not one.
std::optional<QByteArray> key_from_text(const QString &text);

} // namespace fernet
