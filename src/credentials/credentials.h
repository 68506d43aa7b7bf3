// The credential store: one e-mail address and password in credentials.dat, a Fernet
// token under a key derived from the machine identifier. Nothing is kept in memory;
// every call reads the file and derives the key afresh.
#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace credentials {

// Replaces the file with a token of the pair. Throws std::runtime_error when the data
// folder cannot be made or the file cannot be written.
void save_credentials(const QString &email, const QString &password);

// The saved object ("email", "password"), or nothing when there is no file or it does not
// decrypt and parse under this machine's key (the file is left as it is). Throws only
// when the data folder cannot be made.
std::optional<QVariantMap> load_credentials();

// Deletes the file when there is one. Throws when the data folder cannot be made or the
// file cannot be deleted.
void clear_credentials();

} // namespace credentials
