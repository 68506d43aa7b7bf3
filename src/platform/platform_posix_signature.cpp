// Linux side of the seam for update signatures: an appended PKCS#7 signature.
//
// A signed file is: content, a DER PKCS#7 SignedData detached over the content, the
// signature's length as 4 bytes big-endian, then the 24 bytes "~V5 signature appended~\n".
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char MAGIC[] = "~V5 signature appended~\n";
// Leaves out the literal's closing NUL, which is not in the file.
constexpr std::size_t MAGIC_LEN = sizeof MAGIC - 1; // 24

// Reports the oldest queued error and empties the queue, so that leftovers do not turn up in a
// later message.
std::string openssl_error()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// The release function is part of the type, so the smart pointers below need no function passed at
// construction.
template <typename T, void (*F)(T *)> struct Deleter {
    void operator()(T *p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;

// Takes the first common name in the subject, as UTF-8; empty when there is none or it cannot be
// converted.
std::string common_name(X509 *cert)
{
    X509_NAME *subject = X509_get_subject_name(cert);
    int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (idx < 0)
        return {};
    // The entry and its data still belong to the certificate; only the converted buffer is ours to
    // free.
    ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
    unsigned char *utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0)
        return {};
    std::string name(reinterpret_cast<char *>(utf8), static_cast<std::size_t>(len));
    OPENSSL_free(utf8);
    return name;
}

// Works backwards from the end of the data: marker, length, signature, content. The signer's name
// and key usage are judged only after CMS_verify has accepted the signature and its chain, and
// `ok` is set only once every check has passed.
SignatureCheck verify_bytes(const unsigned char *data, std::size_t size, const std::string &publisher,
                            const std::string &trust_anchor)
{
    SignatureCheck result;
    ERR_clear_error();
    // The size test must come first: it keeps the marker comparison and the length read inside the
    // buffer, and the subtractions below from wrapping.
    if (size < MAGIC_LEN + 4 || std::memcmp(data + size - MAGIC_LEN, MAGIC, MAGIC_LEN) != 0) {
        result.error = "no signature";
        return result;
    }
    const unsigned char *len_bytes = data + size - MAGIC_LEN - 4;
    // Each byte is widened before shifting, so a high first byte cannot overflow an int. Bytes 00
    // 00 08 10 give 2064.
    const std::size_t sig_len = (std::size_t(len_bytes[0]) << 24) | (std::size_t(len_bytes[1]) << 16) |
                                (std::size_t(len_bytes[2]) << 8) | std::size_t(len_bytes[3]);
    if (sig_len == 0 || sig_len > size - MAGIC_LEN - 4) {
        result.error = "malformed signature";
        return result;
    }
    // With a size of 5000 and a signature of 2064 bytes, the content is the first 5000 - 24 - 4 -
    // 2064 = 2908 bytes.
    const std::size_t content_len = size - MAGIC_LEN - 4 - sig_len;
    // OpenSSL's memory BIO takes an int length: a longer content would be checked only in
    // part (a length cut to 32 bits, or read up to its first NUL when negative).
    if (content_len > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        result.error = "too large to check";
        return result;
    }
    const unsigned char *sig = data + content_len;

    const unsigned char *p = sig;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sig_len)));
    // Parsing moves `p` past what it consumed, so it must end exactly at the signature's end;
    // spare bytes inside the stated length are refused.
    if (!cms || p != sig + sig_len || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        result.error = "malformed signature";
        return result;
    }

    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
        result.error = "cannot load the system trust store: " + openssl_error();
        return result;
    }
    // The anchor is added to the system's roots and does not replace them. An empty path or an
    // unreadable file leaves the system's roots alone, while a readable file that does not load is
    // an error.
    if (!trust_anchor.empty() && access(trust_anchor.c_str(), R_OK) == 0 &&
        X509_STORE_load_file(store.get(), trust_anchor.c_str()) != 1) {
        result.error = "cannot load the trust anchor: " + openssl_error();
        return result;
    }
    // The chain is checked for any purpose here; code signing is checked on the signer below.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    // The BIO reads `data` in place, so the caller's buffer must outlive this call. CMS_BINARY
    // keeps the content from being treated as text, with its line ends converted, before it is
    // hashed.
    BioPtr content(BIO_new_mem_buf(data, static_cast<int>(content_len)));
    if (!content || CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        result.error = "signature is not valid: " + openssl_error();
        return result;
    }

    // The stack is ours to free but the certificates in it belong to `cms`. That is why
    // sk_X509_free is used, which leaves them alone.
    STACK_OF(X509) *signers = CMS_get0_signers(cms.get());
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        result.error = "signature must have exactly one signer";
        return result;
    }
    X509 *signer = sk_X509_value(signers, 0);
    result.signer = common_name(signer);
    // Like Authenticode: a signer that states its uses must include code signing.
    const bool restricted = (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0;
    // OpenSSL reports all uses as allowed when the certificate has no extended key usage, so
    // `restricted` tells whether the certificate states any. One that states none is accepted.
    const bool code_signing = (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) != 0;
    sk_X509_free(signers);
    if (restricted && !code_signing) {
        result.error = "the signer's certificate is not for code signing";
        return result;
    }
    // An exact, case-sensitive match on the whole common name.
    if (result.signer != publisher) {
        result.error = "signed by \"" + result.signer + "\", not by \"" + publisher + "\"";
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

SignatureCheck verify_signature(const std::string &content, const std::string &publisher,
                                const std::string &trust_anchor_pem_path)
{
    return verify_bytes(reinterpret_cast<const unsigned char *>(content.data()), content.size(), publisher,
                        trust_anchor_pem_path);
}

SignatureCheck verify_signature_file(const std::string &path, const std::string &publisher,
                                     const std::string &trust_anchor_pem_path)
{
    SignatureCheck result;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot open " + path + ": " + std::strerror(errno);
        return result;
    }
    struct stat st {};
    // An empty file is answered here because mmap refuses a length of zero.
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        result.error = "no signature";
        return result;
    }
    // Mapped rather than read, so a large library does not have to fit in memory.
    const auto size = static_cast<std::size_t>(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (map == MAP_FAILED) {
        result.error = "cannot read " + path + ": " + std::strerror(errno);
        return result;
    }
    result = verify_bytes(static_cast<const unsigned char *>(map), size, publisher, trust_anchor_pem_path);
    // verify_bytes has released its BIO by now, so nothing still reads from the mapped pages.
    munmap(map, size);
    return result;
}

} // namespace platform
