/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * as PEM files for tests that need TLS on the local machine. make_ca_and_server() creates both
 * keys, then the authority, then the server certificate, which needs the authority's name and key.
 * Smart pointers free the OpenSSL objects on every return, and failures come back as false.
 */
#include "test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace testcerts {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns a text value into an extension and adds it to cert. X509_add_ext() stores a copy, so ext
// is freed here whether or not that worked.
bool _add_ext(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The "hash" value is computed from the public key of cert, found through this context, so the
    // key must already be set.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `cn`; self-signed when `issuer` is null.
Cert _make_cert(EVP_PKEY *key, const char *cn, long serial, X509 *issuer, EVP_PKEY *issuer_key, bool ca)
{
    Cert cert(X509_new(), &X509_free);
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates clocks that differ a little, until 604800 seconds
    // (seven days) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Vorlan5 Tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // Without an issuer the certificate names itself, so its subject must be complete before it is
    // copied as the issuer name.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok;
    if (ca) {
        ok = _add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             _add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             _add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok = _add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             _add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             _add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             _add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers all the fields set above.
    if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
        return Cert(nullptr, &X509_free);
    return cert;
}

// Writes the certificate if there is one, otherwise the private key.
bool _write(const std::string &path, X509 *cert, EVP_PKEY *key)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok =
        cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose() stands first so that the file is closed even after a failed write; its own result
    // counts because buffered data may fail only then.
    return std::fclose(f) == 0 && ok;
}

} // namespace

bool make_ca_and_server(const std::string &dir, Files &out)
{
    Key ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Key server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!ca_key || !server_key)
        return false;
    Cert ca = _make_cert(ca_key.get(), "Vorlan5 Test CA", 1, nullptr, nullptr, true);
    if (!ca)
        return false;
    Cert server = _make_cert(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(), false);
    if (!server)
        return false;
    // The authority's key is not written out; it is freed on return, after it has signed the
    // server certificate.
    out.ca_cert = dir + "/ca.pem";
    out.server_cert = dir + "/server.pem";
    out.server_key = dir + "/server-key.pem";
    return _write(out.ca_cert, ca.get(), nullptr) && _write(out.server_cert, server.get(), nullptr) &&
           _write(out.server_key, nullptr, server_key.get());
}

} // namespace testcerts
