// A signed library between 2 and 4 GiB: OpenSSL's memory reader takes the content's length
// as an int, and a negative one makes it read only up to the first NUL. Such a file must be
// refused, never passed on the strength of a signature over its first bytes. The file is
// sparse, so the test costs no disk.
#include "signing.h"
#include "test_env.h"

#include "platform/platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const std::string CA_DIR = V5_DEV_CA_DIR;

} // namespace

TEST(SignatureSize, ContentBetween2And4GiBIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A real signature over the bytes up to the first NUL, then 3 GiB of zeros as the
    // "rest" of the content, then that signature.
    const std::string head = "MZ signed head";
    const std::string signed_head = devupdate::sign_appended(head, CA_DIR + "/signer.pem", CA_DIR + "/signer.key");
    const std::string trailer = signed_head.substr(head.size());
    ASSERT_TRUE(platform::verify_signature(signed_head, "Vorlan5 Development", CA_DIR + "/ca.pem").ok);

    const off_t content_size = 3LL * 1024 * 1024 * 1024;
    const std::string path = QFile::encodeName(dir.filePath(QStringLiteral("huge.so"))).toStdString();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string first = head + '\0';
    ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(pwrite(fd, trailer.data(), trailer.size(), content_size), static_cast<ssize_t>(trailer.size()))
        << std::strerror(errno);
    ASSERT_EQ(close(fd), 0);

    const platform::SignatureCheck check =
        platform::verify_signature_file(path, "Vorlan5 Development", CA_DIR + "/ca.pem");
    EXPECT_FALSE(check.ok) << "a 3 GiB file passed on a signature over its first bytes";
    EXPECT_EQ(check.error, "too large to check");
}
