#include "credentials/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace fernet {

namespace {

constexpr unsigned char VERSION = 0x80;
// Version, time stamp and IV: 1 + 8 + 16 = 25 bytes before the ciphertext.
constexpr int HEADER_SIZE = 1 + 8 + IV_SIZE;
constexpr int MAC_SIZE = 32;
constexpr int BLOCK = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

std::optional<QByteArray> hmac_sha256(const QByteArray &key, const QByteArray &data)
{
    QByteArray out(MAC_SIZE, '\0');
    size_t out_len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(), static_cast<size_t>(key.size()),
                   bytes(data), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char *>(out.data()),
                   static_cast<size_t>(out.size()), &out_len) ||
        out_len != MAC_SIZE)
        return std::nullopt;
    return out;
}

// One pass of AES-128-CBC with PKCS#7 padding; nothing on any failure (bad padding included).
std::optional<QByteArray> aes_cbc(bool encrypting, const QByteArray &key, const QByteArray &iv, const QByteArray &in)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv), encrypting ? 1 : 0))
        return std::nullopt;
    QByteArray out(in.size() + BLOCK, '\0');
    int n1 = 0, n2 = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    if (!EVP_CipherUpdate(ctx.get(), dst, &n1, bytes(in), in.size()) || !EVP_CipherFinal_ex(ctx.get(), dst + n1, &n2))
        return std::nullopt;
    out.resize(n1 + n2);
    return out;
}

// The cipher reads 16 key bytes whatever the array holds, so the size has to be settled before the
// key is split.
void check_key(const QByteArray &key)
{
    if (key.size() != KEY_SIZE)
        throw std::runtime_error("a Fernet key has 32 bytes");
}

} // namespace

QByteArray encrypt(const QByteArray &key, const QByteArray &plaintext)
{
    QByteArray iv(IV_SIZE, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), IV_SIZE) != 1)
        throw std::runtime_error("no random bytes for the IV");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock set before 1970 would give a negative count, which as an unsigned number would be
    // huge; it is stamped as 0 instead.
    return encrypt_at(key, plaintext, static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds), iv);
}

QByteArray encrypt_at(const QByteArray &key, const QByteArray &plaintext, std::uint64_t timestamp, const QByteArray &iv)
{
    check_key(key);
    if (iv.size() != IV_SIZE)
        throw std::runtime_error("a Fernet IV has 16 bytes");
    const auto ciphertext = aes_cbc(true, key.right(16), iv, plaintext);
    if (!ciphertext)
        throw std::runtime_error("AES-128-CBC encryption failed");

    QByteArray token;
    token.reserve(HEADER_SIZE + ciphertext->size() + MAC_SIZE);
    token.append(static_cast<char>(VERSION));
    // The time stamp goes in highest byte first: 258 becomes six zero bytes, then 01 and 02.
    for (int shift = 56; shift >= 0; shift -= 8)
        token.append(static_cast<char>((timestamp >> shift) & 0xff));
    token.append(iv);
    token.append(*ciphertext);
    // At this point the token holds everything but the MAC, and all of it is covered. Whatever is
    // appended before this line becomes part of the signed data, and decrypt() must cut at the
    // same place.
    const auto mac = hmac_sha256(key.left(16), token);
    if (!mac)
        throw std::runtime_error("HMAC-SHA256 failed");
    token.append(*mac);
    return token.toBase64(QByteArray::Base64UrlEncoding);
}

std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &token)
{
    if (key.size() != KEY_SIZE)
        return std::nullopt;
    // Without the abort option Qt skips characters outside the alphabet, and a token with stray
    // characters in it would still decode.
    const auto decoded =
        QByteArray::fromBase64Encoding(token, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    // The shortest token accepted has 25 + 16 + 32 = 73 bytes. Empty plaintext gives exactly that,
    // since its padding fills a whole block.
    const QByteArray &data = decoded.decoded;
    // Version, time stamp, IV, at least one cipher block, MAC.
    if (data.size() < HEADER_SIZE + BLOCK + MAC_SIZE || (data.size() - HEADER_SIZE - MAC_SIZE) % BLOCK != 0)
        return std::nullopt;
    if (static_cast<unsigned char>(data[0]) != VERSION)
        return std::nullopt;

    const QByteArray signed_part = data.left(data.size() - MAC_SIZE);
    const auto expected = hmac_sha256(key.left(16), signed_part);
    // CRYPTO_memcmp takes the same time wherever the first difference lies. Returning here keeps
    // unverified ciphertext away from the cipher, so its padding errors cannot show.
    if (!expected || CRYPTO_memcmp(expected->constData(), data.constData() + signed_part.size(), MAC_SIZE) != 0)
        return std::nullopt;

    const QByteArray iv = data.mid(1 + 8, IV_SIZE);
    // signed_part already ends before the MAC, so the rest after the header is ciphertext alone.
    const QByteArray ciphertext = signed_part.mid(HEADER_SIZE);
    return aes_cbc(false, key.right(16), iv, ciphertext);
}

QString key_to_text(const QByteArray &key)
{
    check_key(key);
    return QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding));
}

std::optional<QByteArray> key_from_text(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding |
                                                                             QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.size() != KEY_SIZE ||
        text.size() != 44)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace fernet
