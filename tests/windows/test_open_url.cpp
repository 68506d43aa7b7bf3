// open_url on Windows: only http and https reach the shell; the hook takes them in tests.
// That the shell then starts the default browser needs a real Windows desktop.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(OpenUrl, OnlyWebAddressesGetThrough)
{
    std::vector<std::string> opened;
    platform::set_open_url_hook([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    for (const char *url : {"file:///C:/Windows/win.ini", "javascript:alert(1)", "C:\\Windows\\notepad.exe",
                            "ms-settings:", "http://", "http://a b", "https://x\r\n/y", ""})
        EXPECT_FALSE(platform::open_url(url)) << url;
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(platform::open_url("https://127.0.0.1:9/p?q=1"));
    EXPECT_TRUE(platform::open_url("HTTP://127.0.0.1:9/upper"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://127.0.0.1:9/p?q=1", "HTTP://127.0.0.1:9/upper"}));
    platform::set_open_url_hook({});
}
