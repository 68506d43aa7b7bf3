// Linux side of the seam: the machine identifier and the hardware-address fallback.
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string read_small_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string strip_trailing_space(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// "aa:bb:cc:dd:ee:ff" -> 48-bit number, first octet most significant; nothing for any
// other shape (tunnels, InfiniBand and the like carry addresses of other lengths).
std::optional<std::uint64_t> parse_mac(const std::string &text)
{
    if (text.size() != 17)
        return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        const std::string octet = text.substr(static_cast<size_t>(i) * 3, 2);
        if (i < 5 && text[static_cast<size_t>(i) * 3 + 2] != ':')
            return std::nullopt;
        char *end = nullptr;
        const unsigned long v = std::strtoul(octet.c_str(), &end, 16);
        if (end != octet.c_str() + 2)
            return std::nullopt;
        value = (value << 8) | v;
    }
    return value;
}

} // namespace

std::string machine_guid()
{
    // The file holds the identifier and a line end; the line end is not part of it.
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const std::string id = strip_trailing_space(read_small_file(path));
        if (!id.empty())
            return id;
    }
    return {};
}

std::optional<std::uint64_t> hardware_address()
{
    const std::string root = "/sys/class/net";
    DIR *dir = opendir(root.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // The lowest name, so that the same interface serves on every start.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string base = root + "/" + name;
        if (strip_trailing_space(read_small_file(base + "/type")) == "772") // ARPHRD_LOOPBACK
            continue;
        const auto mac = parse_mac(strip_trailing_space(read_small_file(base + "/address")));
        if (mac && *mac != 0)
            return mac;
    }
    return std::nullopt;
}

} // namespace platform
