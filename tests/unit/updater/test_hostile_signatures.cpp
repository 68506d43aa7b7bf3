// Executables and libraries an update server may send with a signature that must not pass:
// each goes through a whole update run against the development update server and is
// refused with nothing written; the development signature over the right bytes passes.
// The same table is checked against the signature check itself.
#include "test_env.h"

#include "platform/platform.h"
#include "server.h"
#include "signing.h"
#include "update/update_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

// Builds a table of signed files, one maker function per row, and holds every row against one
// expected error prefix, where an empty prefix stands for acceptance. Material supplies
// certificates and CMS blocks through the openssl program, and the byte helpers below join them to
// content or take them apart again. A row's file is made once per suite, when a test first asks
// for it, and kept in a map under its label. One fixture passes those bytes straight to the
// signature check; the other, derived from it, puts them in a release folder and watches what an
// update run leaves on disk.
const QString EXE = QStringLiteral("vorlan5-launcher");
const QString LIB = QStringLiteral("lib/libvorlan5-media.so.1");
const std::string CA_DIR = V5_DEV_CA_DIR;
const std::string PUBLISHER = "Vorlan5 Development";
// The literal is split after \x7f because a hex escape takes every hex digit that follows, and the
// E of "ELF" is one. The whole is 26 + 3000 = 3026 bytes.
const QByteArray CONTENT = "\x7f"
                           "ELF new launcher build 2\n" +
                           QByteArray(3000, 'x');
const QByteArray OTHER_CONTENT = "\x7f"
                                 "ELF something else entirely\n" +
                                 QByteArray(3000, 'y');
// 24 bytes long. With the 4-byte length before it the trailer is 28 bytes, the number that the
// table's rows cut off with f.size() - 28. A change of this text changes that number too.
const QByteArray MAGIC = "~V5 signature appended~\n";

QByteArray be32(quint32 n)
{
    // Most significant byte first, whatever the machine's own order: 300 becomes 00 00 01 2C.
    QByteArray out(4, '\0');
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out;
}

QByteArray appended(const QByteArray &content, const QByteArray &der)
{
    // The layout is content, DER block, block length, magic. The length counts the DER block
    // alone, so a reader starts at the end of the file and works backwards.
    return content + der + be32(static_cast<quint32>(der.size())) + MAGIC;
}

// The DER signature block of a file signed the development way.
QByteArray der_of(const QByteArray &signed_file)
{
    // Undoes appended() from the end: skip the magic, read the length, then take that many bytes
    // before it. The input must be well formed, as neither the magic nor the length is checked
    // here.
    const int trailer = 4 + MAGIC.size();
    const QByteArray len = signed_file.mid(signed_file.size() - trailer, 4);
    // Without the quint8 step a byte of 0x80 or more could be a negative char, and widening it
    // would set all the higher bits of the length.
    const quint32 n = (quint32(quint8(len[0])) << 24) | (quint32(quint8(len[1])) << 16) |
                      (quint32(quint8(len[2])) << 8) | quint32(quint8(len[3]));
    return signed_file.mid(signed_file.size() - trailer - static_cast<int>(n), static_cast<int>(n));
}

// Certificates and keys made for this test with the openssl program, beside the build's
// development CA (read only).
class Material {
public:
    Material()
    {
        // The extension files lie in the temporary folder under fixed names, which signer() passes
        // to openssl. They differ in the extended key usage alone, so the "tls" row varies nothing
        // else.
        ext("code.ext", "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=codeSigning\n");
        ext("server.ext", "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=serverAuth\n");
    }

    // The certificate and key of `stem` (no suffix), made on first use: each test process
    // runs one row, and needs only that row's certificates.
    QString dir(const QString &stem) const
    {
        // The stem is entered before anything is made. ca() and signer() call dir() again for
        // their own stem while making it, and this early return gives them the path instead of an
        // endless recursion.
        if (!made.insert(stem).second)
            return tmp.filePath(stem);
        // Issuers and stems are paths without a suffix; ".pem" and ".key" are added where they are
        // used. The branch for "lookalike" calls dir() for its issuer too, so that CA exists
        // before the certificate is signed.
        const QString dev = QString::fromStdString(CA_DIR);
        if (stem == "lookalike-ca") // an outside CA that copies the development CA's name
            ca(stem, "Vorlan5 Development CA");
        else if (stem == "lookalike")
            signer(stem, PUBLISHER, dir("lookalike-ca"), "code.ext");
        else if (stem == "self") // a certificate for the publisher that signs itself
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     path("self.key"), "-out", path("self.pem"), "-days", "30", "-subj",
                     "/CN=" + QString::fromStdString(PUBLISHER), "-addext", "extendedKeyUsage=codeSigning"});
        else if (stem == "case") // the right CA, other names
            signer(stem, "vorlan5 development", dev + "/ca", "code.ext");
        else if (stem == "longer")
            signer(stem, PUBLISHER + " Tools", dev + "/ca", "code.ext");
        else if (stem == "prefix")
            signer(stem, "Vorlan5", dev + "/ca", "code.ext");
        else if (stem == "tls") // the right CA and name, but a certificate for web servers
            signer(stem, PUBLISHER, dev + "/ca", "server.ext");
        else if (stem == "under-leaf") // issued by the development signer, which is no CA
            signer(stem, PUBLISHER, dev + "/signer", "code.ext");
        else
            throw std::logic_error("no such certificate: " + stem.toStdString());
        return tmp.filePath(stem);
    }

    QString path(const QString &name) const { return tmp.filePath(name); }

    // openssl cms -sign, detached unless `attached`, over `content`.
    QByteArray cms(const QByteArray &content, const QStringList &signers, const QStringList &extra = {}) const
    {
        // Both names are fixed, so each call overwrites the files of the one before; the result is
        // read back before returning. -binary keeps openssl from translating line ends, and
        // -noattr leaves out signed attributes, so that the signature is over the content itself.
        // The content stays out of the block unless `extra` holds -nodetach.
        const QString in = path("in.bin"), out = path("out.der");
        write(in, content);
        QStringList args{"cms", "-sign",  "-binary", "-noattr", "-outform", "DER",
                         "-md", "sha256", "-in",     in,        "-out",     out};
        // Each signer adds its own -signer and -inkey pair, so two stems give one block with two
        // signers.
        for (const QString &s : signers)
            args << "-signer" << s + ".pem"
                 << "-inkey" << s + ".key";
        args << extra;
        openssl(args);
        return testenv::read_file(out);
    }

    // A stem in the build's CA folder, in the form that cms() and signer() take. Nothing is made
    // here: the files must be there already.
    static QString dev(const char *stem) { return QString::fromStdString(CA_DIR) + "/" + stem; }

private:
    static void write(const QString &file, const QByteArray &bytes)
    {
        // A short write throws as well, so openssl does not go on to sign half a file.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + file.toStdString());
    }

    void ext(const QString &name, const QByteArray &text) const { write(path(name), text); }

    void openssl(const QStringList &args) const
    {
        // The merged channels put openssl's error output into the exception's text. A program that
        // cannot be started, one still running after 60 seconds, a crash and a non-zero exit all
        // end in the same throw.
        QProcess p;
        p.setWorkingDirectory(tmp.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error("openssl " + args.join(' ').toStdString() + ": " + p.readAll().toStdString());
    }

    void ca(const QString &stem, const QString &cn) const
    {
        // CA:TRUE and keyCertSign make this a proper CA in its own right. What sets it apart from
        // the development CA is its key, not its name or its extensions.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 dir(stem) + ".key", "-out", dir(stem) + ".pem", "-days", "30", "-subj", "/CN=" + cn, "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }

    void signer(const QString &stem, const std::string &cn, const QString &issuer, const char *extfile) const
    {
        // Two steps: a new key with a request for the name, then a certificate that the issuer's
        // key signs. The extensions come from `extfile` in the second step; the request carries
        // none.
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 dir(stem) + ".key", "-out", dir(stem) + ".csr", "-subj", "/CN=" + QString::fromStdString(cn)});
        // With the serial given here openssl needs no serial file beside the issuer, which may lie
        // in the build's folder. The mask keeps the number within 31 bits and not negative.
        openssl({"x509", "-req", "-in", dir(stem) + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                 "-set_serial", QString::number(qHash(stem) & 0x7fffffff), "-days", "30", "-out", dir(stem) + ".pem",
                 "-extfile", path(extfile)});
    }

    QTemporaryDir tmp;
    mutable std::set<QString> made;
};

// `make` runs when a test asks for the row's bytes, not when the table is built: at that time no
// Material exists yet.
struct Hostile {
    const char *label;
    const char *why; // how the refusal starts; empty: accepted
    std::function<QByteArray(const Material &)> make;
    bool accepted() const { return !*why; }
};

// GoogleTest finds this overload by the argument's type and prints the label in its messages;
// without it a failing row would show up as raw bytes of the struct.
void PrintTo(const Hostile &h, std::ostream *os)
{
    *os << h.label;
}

std::vector<Hostile> hostile_files()
{
    // Captures nothing, so the rows can hold copies of it. They capture with [=] because they are
    // called long after this function has returned, when a reference to a local would dangle.
    const auto good = [](const Material &) {
        return QByteArray::fromStdString(
            devupdate::sign_appended(CONTENT.toStdString(), CA_DIR + "/signer.pem", CA_DIR + "/signer.key"));
    };
    // Returns a maker for the plain case: the right content with a correct signature by `who`, so
    // that the certificate is the sole reason for a refusal. `who` must be a string literal, as
    // the pointer is kept.
    const auto under = [](const char *who) {
        return [who](const Material &m) { return appended(CONTENT, m.cms(CONTENT, {m.dir(who)})); };
    };
    return {
        {"unsigned", "no signature", [](const Material &) { return CONTENT; }},
        {"empty", "no signature", [](const Material &) { return QByteArray(); }},
        {"only_the_trailer", "malformed signature", [](const Material &) { return be32(0) + MAGIC; }},
        // Outside the trust anchor.
        {"outside_ca_with_the_development_ca_name", "signature is not valid: error:17000064", under("lookalike")},
        {"outside_ca_carried_inside_the_signature", "signature is not valid: error:17000064",
         [](const Material &m) {
             // The block brings its own issuer along, so a chain can be built completely. It still
             // ends at a CA other than the anchor, and carrying a certificate must not make it
             // one.
             return appended(CONTENT,
                             m.cms(CONTENT, {m.dir("lookalike")}, {"-certfile", m.dir("lookalike-ca") + ".pem"}));
         }},
        {"self_signed_publisher", "signature is not valid: error:17000064", under("self")},
        {"build_rogue_ca", "signature is not valid: error:17000064",
         [](const Material &) {
             return QByteArray::fromStdString(
                 devupdate::sign_appended(CONTENT.toStdString(), CA_DIR + "/rogue.pem", CA_DIR + "/rogue.key"));
         }},
        {"issued_by_the_development_signer_not_a_ca", "signature is not valid: error:17000064",
         [](const Material &m) {
             // The development signer's certificate goes along as the link up to the development
             // CA. That leaves no gap in the chain: the refusal has to come from the issuer not
             // being a CA.
             return appended(CONTENT,
                             m.cms(CONTENT, {m.dir("under-leaf")}, {"-certfile", Material::dev("signer") + ".pem"}));
         }},
        // The right CA, another common name or use.
        {"right_ca_other_publisher", "signed by \"Other Publisher\"",
         [](const Material &m) { return appended(CONTENT, m.cms(CONTENT, {Material::dev("other")})); }},
        {"right_ca_name_in_other_case", "signed by \"vorlan5 development\"", under("case")},
        {"right_ca_longer_name", "signed by \"Vorlan5 Development Tools\"", under("longer")},
        {"right_ca_name_prefix_only", "signed by \"Vorlan5\"", under("prefix")},
        {"right_ca_and_name_but_a_web_server_certificate", "the signer's certificate is not for code signing",
         under("tls")},
        {"publisher_and_a_second_signer", "signature must have exactly one signer",
         [](const Material &m) {
             // Both certificates are from the build's folder and both sign the right content. One
             // matching name among the signers is not enough.
             return appended(CONTENT, m.cms(CONTENT, {Material::dev("signer"), Material::dev("other")}));
         }},
        // A valid block appended to other content; a block made for other bytes.
        {"valid_block_after_other_content", "signature is not valid: error:1700009E",
         [=](const Material &m) { return appended(OTHER_CONTENT, der_of(good(m))); }},
        {"valid_block_after_content_with_one_byte_changed", "signature is not valid: error:1700009E",
         [=](const Material &m) {
             // Byte 10 is the first "a" of "launcher", 0x61, which becomes 0x60. The block, its
             // length and the magic stay as they were, so the file parses well and fails on its
             // content.
             QByteArray f = good(m);
             f[10] = static_cast<char>(f[10] ^ 1);
             return f;
         }},
        {"valid_block_after_a_longer_content", "signature is not valid: error:1700009E",
         [=](const Material &m) { return appended(CONTENT + "tail", der_of(good(m))); }},
        {"same_name_other_bytes_signed_attached", "signature is not valid: error:1700009E",
         // An attached signature over other bytes, placed after the content as if detached.
         [](const Material &m) {
             // Taken alone this block is consistent, as it holds the very bytes that it signs. The
             // row would pass if the check used the content inside the block instead of the bytes
             // before it.
             return appended(CONTENT, m.cms(OTHER_CONTENT, {Material::dev("signer")}, {"-nodetach"}));
         }},
        // Truncated.
        {"file_cut_before_its_end", "no signature", [=](const Material &m) { return good(m).chopped(1); }},
        {"signature_cut_length_adjusted", "malformed signature",
         [=](const Material &m) { return appended(CONTENT, der_of(good(m)).chopped(20)); }},
        {"signature_cut_length_kept", "malformed signature",
         [=](const Material &m) {
             // The length still names the full block, but 20 bytes of it are gone. Read backwards,
             // the block then starts 20 bytes early, among the "x" bytes that end CONTENT, and is
             // no DER.
             const QByteArray der = der_of(good(m));
             return CONTENT + der.chopped(20) + be32(static_cast<quint32>(der.size())) + MAGIC;
         }},
        // The trailer's length points outside the file or nowhere.
        {"length_past_the_start", "malformed signature",
         [=](const Material &m) {
             // f.size() - 28 bytes lie before the length field, so this asks for one more than
             // there are: the smallest length that reaches past the start.
             const QByteArray f = good(m);
             return f.left(f.size() - 28) + be32(static_cast<quint32>(f.size() - 28 + 1)) + MAGIC;
         }},
        {"length_all_ones", "malformed signature",
         [=](const Material &m) {
             // The largest value the field can hold. Read as a signed 32-bit number it would be -1
             // and slip past a plain "greater than the file" test.
             const QByteArray f = good(m);
             return f.left(f.size() - 28) + be32(0xffffffffu) + MAGIC;
         }},
        {"length_zero", "malformed signature",
         [=](const Material &m) {
             // The DER bytes are still in the file, but the trailer claims an empty block.
             const QByteArray f = good(m);
             return f.left(f.size() - 28) + be32(0) + MAGIC;
         }},
        {"length_covers_the_whole_file", "malformed signature",
         [=](const Material &m) {
             // The largest length that still fits. It leaves no content at all, and the block
             // begins with the 0x7F of CONTENT.
             const QByteArray f = good(m);
             return f.left(f.size() - 28) + be32(static_cast<quint32>(f.size() - 28)) + MAGIC;
         }},
        {"block_with_padding_inside_its_length", "malformed signature",
         [=](const Material &m) { return appended(CONTENT, der_of(good(m)) + QByteArray(8, '\0')); }},
        // The trailer at the wrong place.
        {"bytes_after_the_magic", "no signature", [=](const Material &m) { return good(m) + "\n"; }},
        {"signature_before_the_content", "no signature",
         [=](const Material &m) {
             // All the parts are there and correct, but the file ends in CONTENT: a magic that is
             // not at the very end does not count.
             const QByteArray der = der_of(good(m));
             return der + be32(static_cast<quint32>(der.size())) + MAGIC + CONTENT;
         }},
        {"signed_file_inside_a_larger_one", "no signature", [=](const Material &m) { return good(m) + OTHER_CONTENT; }},
        {"magic_without_length", "malformed signature",
         [=](const Material &m) {
             // The last four bytes of the DER block now stand where the length is read.
             const QByteArray f = good(m);
             return f.left(f.size() - 28) + MAGIC;
         }},
        // Accepted: the development signature over the right bytes, made by the build's
        // signing helper and by the openssl command the design names.
        {"development_signature", "", good},
        {"development_signature_by_openssl_cms", "",
         [](const Material &m) { return appended(CONTENT, m.cms(CONTENT, {Material::dev("signer")})); }},
    };
}

// Shared by both fixtures, as the second one derives from the first. Each suite makes its own
// Material and drops it with the files at its end, so nothing passes from one suite to the next.
std::unique_ptr<Material> material;
std::map<std::string, QByteArray> files;

class HostileSignatures : public ::testing::TestWithParam<Hostile> {
protected:
    static void SetUpTestSuite() { material = std::make_unique<Material>(); }
    static void TearDownTestSuite()
    {
        files.clear();
        material.reset();
    }
    // The row's file, made when first asked for.
    static const QByteArray &bytes()
    {
        // Keeping the bytes is more than a saving: signing again may give a different signature,
        // and the update tests compare the installed file with what they put in the release
        // folder. The label is the key, so no two rows may share one. The returned reference stays
        // good while other rows are added, as a map does not move its elements.
        auto it = files.find(GetParam().label);
        if (it == files.end())
            it = files.emplace(GetParam().label, GetParam().make(*material)).first;
        return it->second;
    }
};

TEST_P(HostileSignatures, SignatureCheck)
{
    // The conversion goes by length, so zero bytes in the length field or the DER block do not cut
    // the content short.
    const std::string content = bytes().toStdString();
    const platform::SignatureCheck check = platform::verify_signature(content, PUBLISHER, CA_DIR + "/ca.pem");
    EXPECT_EQ(check.ok, GetParam().accepted()) << check.error << " (signer: " << check.signer << ")";
    // rfind with position 0 can match at the start alone, which makes it a prefix test. For an
    // accepted row the prefix is empty and this holds for any text; the line above does the work
    // there.
    EXPECT_EQ(check.error.rfind(GetParam().why, 0), 0u) << check.error;

    // The on-disk check gives the same verdict.
    QTemporaryDir dir;
    QFile f(dir.filePath("file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes());
    // Closed first, so that buffered bytes are on disk before the check opens the file by name.
    f.close();
    EXPECT_EQ(platform::verify_signature_file(f.fileName().toStdString(), PUBLISHER, CA_DIR + "/ca.pem").ok,
              GetParam().accepted());
}

// Signed bytes, then 4 GiB more, then the signature over the signed bytes alone: the length
// of what the signature must cover does not fit 32 bits. A sparse file, so it costs no disk.
TEST(HostileSignatureFile, ContentBeyondFourGibibytesIsRefused)
{
    const QByteArray good = QByteArray::fromStdString(
        devupdate::sign_appended(CONTENT.toStdString(), CA_DIR + "/signer.pem", CA_DIR + "/signer.key"));
    // The genuine block with its genuine length and magic, ready to be set behind other bytes.
    const QByteArray tail = der_of(good) + good.right(4 + MAGIC.size());
    QTemporaryDir dir;
    QFile f(dir.filePath("huge.so"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(CONTENT), CONTENT.size());
    // The gap is exactly 2^32 bytes, so the signature would have to cover 4294970322 bytes. Cut to
    // 32 bits that is 3026, the size of CONTENT, and the signature would match. Another gap would
    // not show such a cut.
    ASSERT_TRUE(f.seek(CONTENT.size() + (qint64(1) << 32)));
    ASSERT_EQ(f.write(tail), tail.size());
    f.close();
    const platform::SignatureCheck check =
        platform::verify_signature_file(f.fileName().toStdString(), PUBLISHER, CA_DIR + "/ca.pem");
    EXPECT_FALSE(check.ok);
    // Some reason must be given, but its wording is left open here.
    EXPECT_FALSE(check.error.empty());
}

// Every path under `root`, files and folders, relative.
QStringList tree(const QString &root)
{
    QStringList out;
    // Hidden and system entries are included, so that a leftover with a leading dot is seen as
    // well. Folders count too, which lets the tests notice an empty one.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, and the lists are compared before and after a run.
    out.sort();
    return out;
}

// Inherits the row's bytes and the suite's set-up, but not the SignatureCheck test. Each test gets
// its own root with three folders: "install" is updated, "release" is served and "tmp" stands in
// for the temp dir.
class UpdateRunWithHostileFile : public HostileSignatures {
protected:
    void SetUp() override
    {
        // The swap script goes to the temp dir: one of this test's own, to be watched.
        saved_tmpdir = qgetenv("TMPDIR");
        // `root` and the Material's folder were made before this line, under the former temp dir,
        // so the openssl files do not show up in the watched "tmp".
        qputenv("TMPDIR", QFile::encodeName(root.filePath("tmp")));
        for (const char *d : {"install", "release", "tmp"})
            ASSERT_TRUE(QDir(root.path()).mkpath(d));
        install = root.filePath("install");
        put(install + "/" + EXE, "old launcher\n");
        // data.txt is the same on both sides, so the file under test is the one difference that
        // can count as an update: the runs end with 1 or 0.
        put(install + "/data.txt", "unchanged\n");
        put(root.filePath("release/data.txt"), "unchanged\n");
    }
    void TearDown() override { qputenv("TMPDIR", saved_tmpdir); }

    static void put(const QString &path, const QByteArray &bytes)
    {
        // The library's path has a folder that does not exist yet in the release.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    struct Outcome {
        QStringList statuses;
        // A list and not a single number, so that a comparison with {1} or {0} also proves that
        // the callback came exactly once.
        std::vector<int> done;
        int swaps = 0;
    };

    // One run against the development update server serving the release folder.
    Outcome run()
    {
        devupdate::DevUpdateServer server(root.filePath("release"));
        // Port 0 lets the system choose a free port, which start() returns.
        const int port = server.start(0);
        // The flag is global to the process, so a value left by an earlier run would carry over
        // into this one.
        updater::_abort_flag = false;
        updater::RunSetup setup;
        setup.exe_path = (install + "/" + EXE).toStdString();
        setup.host = "127.0.0.1";
        setup.port = port;
        setup.publisher = PUBLISHER;
        setup.trust_anchor = CA_DIR + "/ca.pem";
        Outcome out;
        // The real swap's writing steps (the ".new" file, the script); it neither starts
        // the script nor ends this process.
        setup.swap = [&out](const std::string &data, const std::string &exe_path, const updater::StatusFn &) {
            ++out.swaps;
            const QString new_path = QString::fromStdString(exe_path) + ".new";
            put(new_path, QByteArray::fromStdString(data));
            platform::write_swap_script(new_path.toStdString(), exe_path);
        };
        updater::_run(
            setup, [&](const QString &m) { out.statuses << m; }, {}, [&](int n) { out.done.push_back(n); });
        server.stop();
        return out;
    }

    QTemporaryDir root;
    QString install;
    QByteArray saved_tmpdir;
};

TEST_P(UpdateRunWithHostileFile, AsTheExecutable)
{
    put(root.filePath("release/" + EXE), bytes());
    // Taken after the set-up and before the run, so any path the run adds or removes makes the
    // lists differ.
    const QStringList before = tree(install);
    const Outcome out = run();
    const QString all = out.statuses.join(" | ");

    if (GetParam().accepted()) {
        EXPECT_EQ(out.done, std::vector<int>{1}) << all.toStdString();
        EXPECT_EQ(out.swaps, 1);
        EXPECT_EQ(testenv::read_file(install + "/" + EXE + ".new"), bytes());
        EXPECT_TRUE(QFileInfo::exists(root.filePath("tmp/v5_update.sh")));
    } else {
        EXPECT_EQ(out.done, std::vector<int>{0}) << all.toStdString();
        EXPECT_EQ(out.swaps, 0);
        // Exactly one status may name the file with the expected reason: a refusal that is silent,
        // reported twice or made for another reason fails here.
        EXPECT_EQ(out.statuses.filter("Refused " + EXE + ": " + GetParam().why).size(), 1) << all.toStdString();
        EXPECT_EQ(out.statuses.last(), "Already up to date") << all.toStdString();
        // Nothing of the file anywhere: no ".new", no swap script, no staged copy.
        EXPECT_EQ(tree(install), before);
        EXPECT_EQ(tree(root.filePath("tmp")), QStringList());
    }
    // The running executable is never written over.
    EXPECT_EQ(testenv::read_file(install + "/" + EXE), QByteArray("old launcher\n"));
}

TEST_P(UpdateRunWithHostileFile, AsALibraryInANewFolder)
{
    put(root.filePath("release/" + LIB), bytes());
    const QStringList before = tree(install);
    const Outcome out = run();
    const QString all = out.statuses.join(" | ");
    // Holds for accepted rows too: a library is written to its place by the run itself, and the
    // swap is for the executable.
    EXPECT_EQ(out.swaps, 0);
    if (GetParam().accepted()) {
        EXPECT_EQ(out.done, std::vector<int>{1}) << all.toStdString();
        EXPECT_EQ(testenv::read_file(install + "/" + LIB), bytes());
    } else {
        EXPECT_EQ(out.done, std::vector<int>{0}) << all.toStdString();
        EXPECT_EQ(out.statuses.filter("Refused " + LIB + ": " + GetParam().why).size(), 1) << all.toStdString();
        // No library, no staged part file, not even its folder.
        EXPECT_EQ(tree(install), before);
        EXPECT_EQ(tree(root.filePath("tmp")), QStringList());
    }
}

// GoogleTest puts this into the test's name, so a label may hold letters, digits and underscores
// and must be unique in the table.
const auto LABEL = [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.label); };
INSTANTIATE_TEST_SUITE_P(Table, HostileSignatures, ::testing::ValuesIn(hostile_files()), LABEL);
// The table is built a second time here. That costs little, since its rows are functions that have
// not run yet.
INSTANTIATE_TEST_SUITE_P(Table, UpdateRunWithHostileFile, ::testing::ValuesIn(hostile_files()), LABEL);

} // namespace
