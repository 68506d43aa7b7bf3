// Signs a file the way the Linux update check expects: the content, a detached DER
// PKCS#7 SignedData over it, its length (4 bytes big-endian), "~V5 signature appended~\n".
#pragma once

#include <string>

namespace devupdate {

// Returns content with the signature appended. Throws std::runtime_error on failure.
std::string sign_appended(const std::string &content, const std::string &cert_pem_path,
                          const std::string &key_pem_path);

} // namespace devupdate
