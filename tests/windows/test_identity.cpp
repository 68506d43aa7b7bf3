// The machine identifier from the registry's 64-bit view, and the adapter fallback.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace wintest;

namespace {

const wchar_t *KEY = L"SOFTWARE\\Microsoft\\Cryptography";

HKEY open_key(REGSAM view)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, KEY, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
    return key;
}

// Puts the value back as it was when the test ends (the prefix is the test's own anyway).
class MachineGuid : public ::testing::Test {
protected:
    void SetUp() override
    {
        key64 = open_key(KEY_WOW64_64KEY);
        key32 = open_key(KEY_WOW64_32KEY);
        ASSERT_TRUE(key64 && key32);
        DWORD size = sizeof saved;
        had = RegQueryValueExW(key64, L"MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE *>(saved), &size) ==
              ERROR_SUCCESS;
        saved_size = size;
    }
    void TearDown() override
    {
        if (had)
            RegSetValueExW(key64, L"MachineGuid", 0, REG_SZ, reinterpret_cast<const BYTE *>(saved), saved_size);
        RegDeleteValueW(key32, L"MachineGuid");
        RegCloseKey(key64);
        RegCloseKey(key32);
    }
    void set(HKEY key, const std::wstring &value, bool with_terminator = true)
    {
        const DWORD bytes = static_cast<DWORD>((value.size() + (with_terminator ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_EQ(RegSetValueExW(key, L"MachineGuid", 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes),
                  ERROR_SUCCESS);
    }

    HKEY key64 = nullptr, key32 = nullptr;
    wchar_t saved[256]{};
    DWORD saved_size = 0;
    bool had = false;
};

} // namespace

TEST_F(MachineGuid, ReadsTheValueOfThe64BitViewExactlyAsStored)
{
    // A different copy in the 32-bit view must not be the one read.
    set(key32, L"wow6432-copy");
    struct Case {
        std::wstring stored;
        bool with_terminator;
        std::string expected;
    };
    const Case cases[] = {
        {L"6b2e7c1a-0d3f-4e55-9a8b-2f1c3d4e5f60", true, "6b2e7c1a-0d3f-4e55-9a8b-2f1c3d4e5f60"},
        {L"  Mixed-CASE id\t", true, "  Mixed-CASE id\t"}, // no trimming, no change of case
        {L"\x041c\x0430\x0448\x0438\x043d\x0430-\x00fc", true,
         "\xd0\x9c\xd0\xb0\xd1\x88\xd0\xb8\xd0\xbd\xd0\xb0-\xc3\xbc"},
        {L"no-terminator-stored", false, "no-terminator-stored"},
    };
    for (const Case &c : cases) {
        set(key64, c.stored, c.with_terminator);
        EXPECT_EQ(platform::machine_guid(), c.expected);
    }
}

TEST_F(MachineGuid, MissingValueGivesNothingAndTheHardwareAddressStands)
{
    ASSERT_EQ(RegDeleteValueW(key64, L"MachineGuid"), ERROR_SUCCESS);
    set(key32, L"wow6432-copy");
    EXPECT_EQ(platform::machine_guid(), "");

    // Wine shows the host's network adapters; the script passes their addresses in
    // V5_HOST_MACS as 48-bit numbers. The fallback must be one of them.
    const char *host = std::getenv("V5_HOST_MACS");
    const auto address = platform::hardware_address();
    if (!host || !*host) {
        EXPECT_FALSE(address.has_value()) << "no host adapter has an address, yet one was found";
        return;
    }
    ASSERT_TRUE(address.has_value());
    std::istringstream list(host);
    std::string mac;
    bool found = false;
    while (list >> mac)
        found = found || std::stoull(mac) == *address;
    EXPECT_TRUE(found) << *address << " is none of " << host;
}
