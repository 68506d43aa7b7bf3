#include "signing.h"

#include <cstdio>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace devupdate {

namespace {

std::string openssl_error()
{
    char buf[256];
    // Takes the oldest queued error, then empties the queue so a later failure can't report a
    // stale one.
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

template <typename T, void (*F)(T *)> struct Deleter {
    void operator()(T *p) const { F(p); }
};

} // namespace

std::string sign_appended(const std::string &content, const std::string &cert_pem_path, const std::string &key_pem_path)
{
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> cert_bio(BIO_new_file(cert_pem_path.c_str(), "r"));
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> key_bio(BIO_new_file(key_pem_path.c_str(), "r"));
    if (!cert_bio || !key_bio)
        throw std::runtime_error("cannot read " + cert_pem_path + " or " + key_pem_path);
    std::unique_ptr<X509, Deleter<X509, X509_free>> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key)
        throw std::runtime_error("cannot load the signing certificate or key: " + openssl_error());

    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> data(
        BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // Same as: openssl cms -sign -binary -noattr -outform DER -md sha256
    std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>> cms(
        CMS_sign(cert.get(), key.get(), nullptr, data.get(), CMS_DETACHED | CMS_BINARY | CMS_NOATTR));
    if (!cms)
        throw std::runtime_error("signing failed: " + openssl_error());

    unsigned char *der = nullptr;
    const int der_len = i2d_CMS_ContentInfo(cms.get(), &der);
    if (der_len <= 0)
        throw std::runtime_error("cannot encode the signature: " + openssl_error());
    std::string out = content;
    out.append(reinterpret_cast<const char *>(der), static_cast<size_t>(der_len));
    OPENSSL_free(der);
    const auto n = static_cast<unsigned>(der_len);
    out += static_cast<char>((n >> 24) & 0xff);
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
    out += "~V5 signature appended~\n";
    return out;
}

} // namespace devupdate
