// Windows side of the seam: MachineGuid from the registry and the first adapter's
// hardware address. Built with MSVC or mingw-w64; links advapi32 and iphlpapi.
#include "platform/platform.h"

// In this order: winsock2.h before windows.h, both before iphlpapi.h.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include "platform/win_text.h"

#include <vector>

#ifdef _MSC_VER
#pragma comment(lib, "advapi32.lib")
#pragma comment(lib, "iphlpapi.lib")
#endif

namespace platform {

namespace {

using win::narrow;

} // namespace

std::string machine_guid()
{
    // The native 64-bit view: a 32-bit build would otherwise read the WOW6432Node copy.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return {};
    std::wstring value;
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &got);
        if (rc == ERROR_SUCCESS) {
            size_t n = got / sizeof(wchar_t);
            // The stored string usually carries its terminator; the value is what precedes it.
            while (n > 0 && buf[n - 1] == L'\0')
                --n;
            value.assign(buf.data(), n);
        }
    }
    RegCloseKey(key);
    return narrow(value); // used exactly as stored: no trimming, no change of case
}

std::optional<std::uint64_t> hardware_address()
{
    ULONG size = 15 * 1024;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buf.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buf.data()), &size);
    }
    if (rc != NO_ERROR)
        return std::nullopt;
    for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buf.data()); a; a = a->Next) {
        if (a->PhysicalAddressLength != 6)
            continue;
        std::uint64_t value = 0;
        for (ULONG i = 0; i < 6; ++i)
            value = (value << 8) | a->PhysicalAddress[i];
        if (value != 0)
            return value;
    }
    return std::nullopt;
}

} // namespace platform
