// The seam's web addresses, on every system: only http(s) reaches the default browser, which
// the system opens the way it opens a folder (xdg-open, the Windows shell).
#include "platform/platform.h"
#ifndef _WIN32
#include "platform/posix_util.h"
#endif

#include <mutex>

namespace platform {

namespace {

std::mutex g_hook_lock;
std::function<bool(const std::string &)> g_hook;

bool starts_with_lower(const std::string &text, const char *prefix)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// http(s) only, with something after the scheme, and nothing a command line or the
// browser could take as a second argument or option.
bool is_web_url(const std::string &url)
{
    if (!starts_with_lower(url, "http://") && !starts_with_lower(url, "https://"))
        return false;
    if (url.size() <= (starts_with_lower(url, "https://") ? 8u : 7u))
        return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

bool open_url(const std::string &url)
{
    if (!is_web_url(url))
        return false;
    std::function<bool(const std::string &)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_lock);
        hook = g_hook;
    }
    if (hook)
        return hook(url);
#ifdef _WIN32
    return open_folder(url);
#else
    // Called on the GUI thread; a browser that xdg-open keeps in the foreground must not
    // hold it, so the address is handed on without waiting for an answer.
    return detail::start_opener(url, 0);
#endif
}

void set_open_url_hook(std::function<bool(const std::string &url)> hook)
{
    std::lock_guard<std::mutex> lock(g_hook_lock);
    g_hook = std::move(hook);
}

} // namespace platform
