// New files on Windows: made only where no file is, written, landed over an older file in one
// step, or discarded; in a folder with a blank and letters outside any code page.
#include "platform/new_file.h"
#include "test_process.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace wintest;

namespace {

// Holds for a folder as well as a file, since only the lookup of the attributes has to succeed.
bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

TEST(NewFile, LandsOverAnOlderFileWithTheStampItLandedWith)
{
    const std::wstring dir = fresh_dir(L"new file \u00e9\u4e2d");
    write_file(dir + L"\\t\u00fcr.bin", "old content");
    platform::Folder folder;
    ASSERT_TRUE(folder.open(narrow(dir)));

    platform::NewFile part;
    ASSERT_TRUE(part.create(folder, narrow(L".t\u00fcr.bin.part")));
    EXPECT_TRUE(exists(dir + L"\\.t\u00fcr.bin.part"));
    ASSERT_TRUE(part.write("new", 3));
    // The second write must follow on from the first: 3 + 16 bytes give the 19 expected below,
    // against the 11 of the old content.
    ASSERT_TRUE(part.write(" content, longer", 16));
    std::optional<platform::FileStamp> stamp;
    ASSERT_TRUE(part.land(narrow(L"t\u00fcr.bin"), &stamp)) << part.error();

    EXPECT_EQ(read_file(dir + L"\\t\u00fcr.bin"), "new content, longer");
    EXPECT_FALSE(exists(dir + L"\\.t\u00fcr.bin.part"));
    ASSERT_TRUE(stamp.has_value());
    const std::optional<platform::FileStamp> now = platform::file_stamp(narrow(dir + L"\\t\u00fcr.bin"));
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(stamp->size, 19u);
    EXPECT_EQ(stamp->index, now->index);
    // A rename can itself move the change time, so equality here shows that the stamp describes
    // the file under its final name, not the part file before it.
    EXPECT_EQ(stamp->changed_ns, now->changed_ns);
    part.discard(); // nothing once landed: the file stays
    EXPECT_TRUE(exists(dir + L"\\t\u00fcr.bin"));
}

TEST(NewFile, NeverOpensAFileThatIsThereAndDiscardRemovesItsOwn)
{
    const std::wstring dir = fresh_dir(L"new file taken \u00e9");
    write_file(dir + L"\\taken", "keep me");
    platform::Folder folder;
    ASSERT_TRUE(folder.open(narrow(dir)));

    // A taken name must fail with exists() true and leave the old bytes alone; the unopened folder
    // below fails with exists() false, so the two can be told apart.
    platform::NewFile clash;
    EXPECT_FALSE(clash.create(folder, "taken"));
    EXPECT_TRUE(clash.exists());
    EXPECT_FALSE(clash.error().empty());
    EXPECT_EQ(read_file(dir + L"\\taken"), "keep me");

    platform::NewFile part;
    ASSERT_TRUE(part.create(folder, "half"));
    ASSERT_TRUE(part.write("abc", 3));
    // Called after a write but without land, so the unfinished file has to vanish from the folder.
    part.discard();
    EXPECT_FALSE(exists(dir + L"\\half"));

    platform::Folder missing;
    EXPECT_FALSE(missing.open(narrow(dir + L"\\no such folder")));
    platform::NewFile nowhere;
    EXPECT_FALSE(nowhere.create(missing, "x"));
    EXPECT_FALSE(nowhere.exists());
}
