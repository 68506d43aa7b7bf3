// A throw-away CA and a server certificate for 127.0.0.1, made with OpenSSL for HTTPS tests.
#pragma once

#include <string>

namespace testcerts {

struct Files {
    std::string ca_cert;     // PEM: the CA certificate clients trust
    std::string server_cert; // PEM: server certificate for IP 127.0.0.1 and DNS localhost
    std::string server_key;  // PEM: its private key
};

// Writes the three files into `dir`; false when OpenSSL fails.
bool make_ca_and_server(const std::string &dir, Files &out);

} // namespace testcerts
