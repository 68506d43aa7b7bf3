// Shared test helpers: every test program runs with HOME in a fresh temporary folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

namespace testenv {

// The fresh HOME made for this test process (also exported as $HOME).
QString home();

// Directory of the built programs (the launcher, devsite, devupdate, helpers).
QString bin_dir();

// The source tree's root.
QString source_dir();

// Runs the event loop until `done` is true or `timeout` passes; returns `done()`.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A free TCP port on 127.0.0.1.
int free_port();

// Reads a whole file; empty when it cannot be read.
QByteArray read_file(const QString &path);

} // namespace testenv
