// The credential file reader: any file content gives the saved object or nothing, never a
// crash, and a token whose HMAC does not match is never decrypted.
//
// First byte even: the rest is a credential file's content. First byte odd: the rest
// makes a valid token (time stamp, IV, plaintext), which must read back exactly, and then
// one bit of it is flipped, or it is signed under another key, or cut short: none of those
// may read back.
#include "credentials/credentials_p.h"
#include "credentials/fernet.h"
#include "support/fuzz_support.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdint>
#include <cstring>
#include <openssl/hmac.h>

namespace {

// Derived once: 200000 PBKDF2 rounds per input would leave no time for fuzzing.
const QByteArray &key()
{
    static const QByteArray k = credentials::_derive_key(QStringLiteral("fuzz-machine-id"));
    return k;
}

// An HMAC check of our own, apart from the reader's.
bool mac_matches(const QByteArray &token_text)
{
    const auto decoded = QByteArray::fromBase64Encoding(token_text, QByteArray::Base64UrlEncoding |
                                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &raw = decoded.decoded;
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || raw.size() < 32)
        return false;
    unsigned char mac[32];
    unsigned int len = 0;
    const QByteArray signing = key().left(16);
    HMAC(EVP_sha256(), signing.constData(), signing.size(), reinterpret_cast<const unsigned char *>(raw.constData()),
         static_cast<size_t>(raw.size() - 32), mac, &len);
    return len == 32 && std::memcmp(mac, raw.constData() + raw.size() - 32, 32) == 0;
}

// Strict UTF-8 and a JSON object (a leading byte-order mark makes it no JSON text).
bool is_json_object_text(const QByteArray &plaintext)
{
    if (QString::fromUtf8(plaintext.constData(), plaintext.size()).toUtf8() != plaintext)
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(plaintext, &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

void read_any(const QByteArray &content)
{
    const auto result = credentials::detail::_read_token(key(), content);
    if (result)
        fuzz::check(mac_matches(content), "a token whose HMAC does not match was read");
    // A key of any other length reads nothing.
    fuzz::check(!credentials::detail::_read_token(key().left(31), content), "read under a 31-byte key");
}

void tamper(const uint8_t *data, size_t size)
{
    if (size < 3 + 8 + 16)
        return;
    const uint8_t how = data[0];
    const uint16_t where = static_cast<uint16_t>(data[1] | (data[2] << 8));
    std::uint64_t stamp = 0;
    std::memcpy(&stamp, data + 3, 8);
    const QByteArray iv(reinterpret_cast<const char *>(data + 11), 16);
    const QByteArray plaintext(reinterpret_cast<const char *>(data + 27), static_cast<int>(size - 27));

    const QByteArray token = fernet::encrypt_at(key(), plaintext, stamp, iv);
    const auto back = fernet::decrypt(key(), token);
    fuzz::check(back && *back == plaintext, "a valid token does not decrypt to its plaintext");
    const auto object = credentials::detail::_read_token(key(), token);
    fuzz::check(object.has_value() == is_json_object_text(plaintext),
                "a valid token of a JSON object is not read, or one of something else is");

    QByteArray raw = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
    QByteArray changed;
    switch (how % 3) {
    case 0: { // one bit anywhere: version, time stamp, IV, ciphertext or MAC
        const int at = where % raw.size();
        raw[at] = static_cast<char>(raw[at] ^ (1 << (how >> 5)));
        changed = raw.toBase64(QByteArray::Base64UrlEncoding);
        break;
    }
    case 1: { // signed under another key, encrypted under the right one
        QByteArray other = key();
        other[where % 16] = static_cast<char>(other[where % 16] ^ 0x01);
        changed = fernet::encrypt_at(other.left(16) + key().right(16), plaintext, stamp, iv);
        break;
    }
    default: { // cut short by at least one byte (a missing "=" pad alone changes nothing)
        const int data_chars = token.size() - token.count('=');
        changed = token.left(where % data_chars);
        break;
    }
    }
    fuzz::check(!fernet::decrypt(key(), changed), "a token with a wrong HMAC was decrypted");
    fuzz::check(!credentials::detail::_read_token(key(), changed), "a token with a wrong HMAC was read");
}

} // namespace

// Before the first input: the derivation is not an input's time.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1)
        tamper(data + 1, size - 1);
    else
        read_any(QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1)));
    return 0;
}
