// Authenticode checks of received files. scripts/test-windows.sh makes a CA and two signing
// certificates at test time and signs copies of the helper and of a library with
// osslsigncode into the folder named by V5_SIGNED_DIR.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace wintest;

namespace {

const char *PUBLISHER = "Vorlan5 Test Publisher";

std::wstring signed_dir()
{
    const wchar_t *dir = _wgetenv(L"V5_SIGNED_DIR");
    return dir ? dir : L"";
}

} // namespace

TEST(Signature, OnlyIntactFilesOfThePublisherPass)
{
    const std::wstring dir = signed_dir();
    ASSERT_FALSE(dir.empty()) << "V5_SIGNED_DIR is not set: run scripts/test-windows.sh";

    struct Case {
        const wchar_t *file;
        bool ok;
        const char *signer; // "" when none is read
        const char *error;  // part of the reason for a refusal
    };
    const Case cases[] = {
        {L"right.exe", true, PUBLISHER, ""},
        {L"right.dll", true, PUBLISHER, ""},
        {L"wrong.exe", false, "Someone Else", "not by \"Vorlan5 Test Publisher\""},
        {L"changed.exe", false, "", "0x80096010"},  // TRUST_E_BAD_DIGEST: a code byte changed after signing
        {L"unsigned.exe", false, "", "0x800b0100"}, // TRUST_E_NOSIGNATURE
    };
    for (const Case &c : cases) {
        const std::wstring path = dir + L"\\" + c.file;
        ASSERT_TRUE(file_exists(path)) << narrow(path);
        const auto on_disk = platform::verify_signature_file(narrow(path), PUBLISHER, "");
        EXPECT_EQ(on_disk.ok, c.ok) << narrow(c.file) << ": " << on_disk.error;
        EXPECT_EQ(on_disk.signer, c.signer) << narrow(c.file);
        if (c.ok) {
            EXPECT_EQ(on_disk.error, "");
        } else {
            EXPECT_NE(on_disk.error.find(c.error), std::string::npos) << narrow(c.file) << ": " << on_disk.error;
        }
        // The same bytes received over the wire, staged by the check itself.
        const auto in_memory = platform::verify_signature(read_file(path), PUBLISHER, "");
        EXPECT_EQ(in_memory.ok, c.ok) << narrow(c.file) << ": " << in_memory.error;
    }
}

TEST(Signature, WhichFilesNeedOne)
{
    struct Case {
        const char *rel;
        bool needs;
    };
    const Case cases[] = {
        {"vorlan5-launcher.exe", true},
        {"plugins/codec.DLL", true},
        {"tools/Helper.Exe", true},
        {"notes.txt", false},
        {"dll", false},
        {"archive.exe.txt", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::needs_signature(c.rel, "vorlan5-launcher.exe"), c.needs) << c.rel;
    EXPECT_TRUE(platform::needs_signature("Launcher", "Launcher")); // the executable's own name
    // Names that Windows opens as a library: trailing dots and blanks dropped, a stream name.
    for (const char *rel : {"codec.dll.", "codec.dll ", "sub/codec.DLL. .", "tool.exe::$DATA"})
        EXPECT_TRUE(platform::needs_signature(rel, "vorlan5-launcher.exe")) << rel;
}

// Files that only point code loading elsewhere: an update never places them.
TEST(Signature, WhichFilesRedirectCodeLoading)
{
    struct Case {
        const char *rel;
        bool refused;
    };
    const Case cases[] = {
        {"qt.conf", true},
        {"QT.CONF", true},
        {"plugins/Qt.Conf", true},
        {"sub\\qt.conf", true},
        {"qt.conf.", true},
        {"qt.conf::$DATA", true},
        {"vorlan5-launcher.exe.local", true},
        {"VORLAN5-LAUNCHER.EXE.LOCAL", true},
        {"vorlan5-launcher.exe.local/comctl32.dll", true},
        {"tools/helper.exe.local", true},
        {"vorlan5-launcher.exe.manifest", true},
        {"plugins/codec.DLL.Manifest", true},
        {"notes.txt", false},
        {"qt.conf.bak", false},
        {"myqt.conf", false},
        {"qt.conf/readme.txt", false},
        {"vorlan5-launcher.manifest", false},
        {"local/vorlan5-launcher.exe", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::redirects_code_loading(c.rel), c.refused) << c.rel;
}
