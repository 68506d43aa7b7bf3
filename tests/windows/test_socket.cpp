// The update connection's TCP stream on Windows, against a listener of the test's own on
// loopback: a closed port fails within the limit with the system's reason; a connection by
// address and by name, not inherited and without Nagle's delay, carries 8 MiB each way
// (more than the socket buffers hold, so that sends and receives come in parts); the peer's
// end reads as 0; a peer that resets makes sending fail rather than end the process.
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

struct Listener {
    SOCKET s = INVALID_SOCKET;
    int port = 0;

    Listener()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 4) != 0)
            ADD_FAILURE() << "cannot listen: " << WSAGetLastError();
        int len = sizeof addr;
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { close(); }
    void close()
    {
        if (s != INVALID_SOCKET)
            closesocket(s);
        s = INVALID_SOCKET;
    }
    SOCKET accept_one() const { return ::accept(s, nullptr, nullptr); }
};

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

} // namespace

TEST(Socket, AClosedPortFailsWithTheSystemsReason)
{
    int port = 0;
    {
        Listener gone;
        port = gone.port;
    }
    try {
        platform::tcp_connect("127.0.0.1", port, 3000);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const platform::SocketError &e) {
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_THROW(platform::tcp_connect("no-such-host.invalid", 80, 3000), platform::SocketError);
}

TEST(Socket, CarriesEveryByteBothWaysAndReadsTheEnd)
{
    const std::string out = pattern(8u << 20);
    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Listener listener;
        std::string got_by_server;
        // Reads all the client sends, then sends it back and ends the stream.
        std::thread server([&] {
            const SOCKET c = listener.accept_one();
            if (c == INVALID_SOCKET)
                return;
            std::string buf(65536, '\0');
            while (got_by_server.size() < out.size()) {
                const int n = recv(c, buf.data(), static_cast<int>(buf.size()), 0);
                if (n <= 0)
                    break;
                got_by_server.append(buf.data(), static_cast<std::size_t>(n));
            }
            std::size_t sent = 0;
            while (sent < got_by_server.size()) {
                const int n = send(c, got_by_server.data() + sent, static_cast<int>(got_by_server.size() - sent), 0);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            shutdown(c, SD_SEND);
            closesocket(c);
        });
        const std::intptr_t s = platform::tcp_connect(host, listener.port, 5000);
        ASSERT_NE(s, platform::NO_SOCKET);
        DWORD flags = 1;
        ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "a started program would inherit the connection";
        BOOL nodelay = FALSE;
        int len = sizeof nodelay;
        getsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char *>(&nodelay), &len);
        EXPECT_TRUE(nodelay);

        platform::tcp_send_all(s, out.data(), out.size());
        std::string back;
        std::string buf(100000, '\0');
        for (;;) {
            const std::size_t n = platform::tcp_receive(s, buf.data(), buf.size());
            if (n == 0)
                break;
            back.append(buf.data(), n);
        }
        platform::tcp_close(s);
        server.join();
        EXPECT_EQ(got_by_server.size(), out.size());
        EXPECT_TRUE(got_by_server == out) << "the server did not get the bytes sent";
        EXPECT_EQ(back.size(), out.size());
        EXPECT_TRUE(back == out) << "the bytes received are not those sent back";
    }
}

TEST(Socket, SendingToAPeerThatResetFails)
{
    Listener listener;
    std::thread server([&] {
        const SOCKET c = listener.accept_one();
        // A hard close: the client's next sends meet a reset.
        linger hard{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
        closesocket(c);
    });
    const std::intptr_t s = platform::tcp_connect("127.0.0.1", listener.port, 5000);
    server.join();
    Sleep(200);
    const std::string block = pattern(1u << 20);
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i) {
        try {
            platform::tcp_send_all(s, block.data(), block.size());
        } catch (const platform::SocketError &e) {
            failed = true;
            EXPECT_STRNE(e.what(), "");
        }
    }
    EXPECT_TRUE(failed) << "64 MiB went to a peer that was gone";
    // Receiving then ends at once: a failure (Windows reports the reset) or the end (wine).
    char c;
    try {
        EXPECT_EQ(platform::tcp_receive(s, &c, 1), 0u);
    } catch (const platform::SocketError &) {
    }
    platform::tcp_close(s);
}
