// Fernet and PBKDF2 against published known answers, and the tokens this code refuses.
#include "credentials/credentials_p.h"
#include "credentials/fernet.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

// The generate/verify vector published with the Fernet format.
const QString VECTOR_SECRET = QStringLiteral("cw_1w061TsT-eiPC2bQ8o_wHnMSafEefCuKzHvmH0y1=");
// Decodes to 73 bytes: version (1), time (8), IV (16), ciphertext (16) and MAC (32). The offsets
// used in the tests below follow from this layout.
const QByteArray VECTOR_TOKEN =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr std::uint64_t VECTOR_NOW = 499162800; // 1985-10-26T01:20:00-07:00

// The published vector uses the bytes 0 to 15 as its IV; with any other the token could not be
// reproduced.
QByteArray vector_iv()
{
    QByteArray iv;
    for (int i = 0; i < 16; ++i)
        iv.append(static_cast<char>(i));
    return iv;
}

QByteArray vector_key()
{
    const auto key = fernet::key_from_text(VECTOR_SECRET);
    EXPECT_TRUE(key.has_value());
    // If the key text is refused, the failure is recorded above and the caller goes on with an
    // empty key instead of reading an empty optional.
    return key.value_or(QByteArray());
}

QByteArray hmac(const QByteArray &key, const QByteArray &data)
{
    unsigned char out[32];
    size_t n = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(), key.size(),
              reinterpret_cast<const unsigned char *>(data.constData()), data.size(), out, sizeof out, &n);
    return QByteArray(reinterpret_cast<char *>(out), static_cast<int>(n));
}

// A token with a correct MAC over whatever body the case wants, so that only the check
// after the MAC can refuse it.
QByteArray signed_token(const QByteArray &key, const QByteArray &body)
{
    // The first 16 bytes of the key sign and the last 16 encrypt. The MAC covers the raw bytes
    // from the version to the end of the ciphertext, and base64 is applied only after it is
    // appended.
    return (body + hmac(key.left(16), body)).toBase64(QByteArray::Base64UrlEncoding);
}

// Encrypts whole blocks exactly as given, which lets a test choose the padding bytes itself. The
// input length must be a multiple of 16; with padding off the update call then writes everything
// and no final call is needed.
QByteArray raw_aes_no_padding(const QByteArray &key, const QByteArray &iv, const QByteArray &block)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(block.size(), '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(block.constData()), block.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

QByteArray header(std::uint64_t ts, const QByteArray &iv, unsigned char version = 0x80)
{
    QByteArray h(1, static_cast<char>(version));
    // The time is written with its highest byte first. VECTOR_NOW is 0x1dc09eb0, so the eight
    // bytes are 00 00 00 00 1d c0 9e b0. Together with the version and a 16-byte IV the header has
    // 25 bytes.
    for (int s = 56; s >= 0; s -= 8)
        h.append(static_cast<char>((ts >> s) & 0xff));
    return h + iv;
}

} // namespace

TEST(Fernet, GeneratesThePublishedToken)
{
    EXPECT_EQ(fernet::encrypt_at(vector_key(), "hello", VECTOR_NOW, vector_iv()), VECTOR_TOKEN);
}

TEST(Fernet, VerifiesThePublishedTokenWhateverItsAge)
{
    // The vector is decades old; this store sets no age limit.
    EXPECT_EQ(fernet::decrypt(vector_key(), VECTOR_TOKEN), std::optional<QByteArray>("hello"));
}

TEST(Fernet, KeyTextIsUrlSafeBase64WithItsPad)
{
    EXPECT_EQ(fernet::key_to_text(vector_key()), VECTOR_SECRET);
    // This is valid base64, but it decodes to the five bytes of "short" and not to 32, so the
    // length alone must refuse it.
    EXPECT_FALSE(fernet::key_from_text(QStringLiteral("c2hvcnQ=")).has_value());
}

TEST(Fernet, FreshTokensDifferAndRoundTrip)
{
    const QByteArray key = vector_key();
    const QByteArray plain("{\"email\": \"a\", \"password\": \"\"}");
    const QByteArray a = fernet::encrypt(key, plain);
    const QByteArray b = fernet::encrypt(key, plain);
    EXPECT_NE(a, b);
    EXPECT_NE(a.mid(0, 50), b.mid(0, 50)); // the IV differs, not only the ciphertext
    EXPECT_EQ(fernet::decrypt(key, a), std::optional<QByteArray>(plain));
    EXPECT_EQ(fernet::decrypt(key, b), std::optional<QByteArray>(plain));
    // Empty plaintext still makes one full block.
    EXPECT_EQ(fernet::decrypt(key, fernet::encrypt(key, QByteArray())), std::optional<QByteArray>(QByteArray()));
}

struct BadToken {
    const char *name;
    QByteArray token;
};

TEST(Fernet, RefusesTokensThatDoNotVerify)
{
    const QByteArray key = vector_key();
    const QByteArray raw = QByteArray::fromBase64(VECTOR_TOKEN, QByteArray::Base64UrlEncoding);
    QByteArray flipped_mac = raw;
    // The MAC is the last 32 bytes, so the final byte belongs to it. Changing one bit is enough.
    flipped_mac[flipped_mac.size() - 1] = static_cast<char>(flipped_mac.back() ^ 1);
    QByteArray flipped_body = raw;
    // Byte 30 lies in the ciphertext, which starts at 25, so the MAC no longer fits the body.
    flipped_body[30] = static_cast<char>(flipped_body[30] ^ 1);
    QByteArray other_key = key;
    // Byte 0 is in the signing half of the key, so this key already fails at the MAC.
    other_key[0] = static_cast<char>(other_key[0] ^ 1);
    const QByteArray iv = vector_iv();
    // A last block that ends in a padding byte of 0 is no PKCS#7 padding.
    const QByteArray bad_pad = raw_aes_no_padding(key.right(16), iv, QByteArray(16, '\0'));

    // The cases up to "not base64" are broken in form or fail the MAC. Those built with
    // signed_token carry a correct MAC, so each reaches a later check: a version other than 0x80,
    // 15 bytes of ciphertext, none at all, or padding outside 1 to 16.
    const BadToken cases[] = {
        {"empty", QByteArray()},
        {"MAC changed", flipped_mac.toBase64(QByteArray::Base64UrlEncoding)},
        {"body changed", flipped_body.toBase64(QByteArray::Base64UrlEncoding)},
        {"cut short", VECTOR_TOKEN.left(VECTOR_TOKEN.size() - 8)},
        {"only the header", raw.left(25).toBase64(QByteArray::Base64UrlEncoding)},
        {"not base64", QByteArray("gAAAAAAdwJ6w!!!") + VECTOR_TOKEN.mid(16)},
        {"wrong version", signed_token(key, header(VECTOR_NOW, iv, 0x81) + raw.mid(25, 16))},
        {"ciphertext not whole blocks", signed_token(key, header(VECTOR_NOW, iv) + raw.mid(25, 15))},
        {"no ciphertext", signed_token(key, header(VECTOR_NOW, iv))},
        {"bad padding", signed_token(key, header(VECTOR_NOW, iv) + bad_pad)},
    };
    for (const BadToken &c : cases)
        EXPECT_FALSE(fernet::decrypt(key, c.token).has_value()) << c.name;
    // The token is intact in these last two checks; only the key is wrong, first in value and then
    // in length.
    EXPECT_FALSE(fernet::decrypt(other_key, VECTOR_TOKEN).has_value()) << "other key";
    EXPECT_FALSE(fernet::decrypt(key.left(16), VECTOR_TOKEN).has_value()) << "short key";
}

TEST(Pbkdf2, MatchesThePublishedSha256Vectors)
{
    // The PBKDF2-HMAC-SHA256 vectors published with scrypt (RFC 7914, section 11).
    EXPECT_EQ(credentials::detail::_pbkdf2_hmac_sha256("passwd", "salt", 1, 64).toHex(),
              QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    // 64 bytes are two SHA-256 outputs, so both vectors also cover the joining of derived blocks,
    // and this one adds a high iteration count.
    EXPECT_EQ(credentials::detail::_pbkdf2_hmac_sha256("Password", "NaCl", 80000, 64).toHex(),
              QByteArray("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
}
