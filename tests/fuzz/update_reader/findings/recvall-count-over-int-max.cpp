// _recvall with a count above INT_MAX: QByteArray::resize(static_cast<int>(n)) turns the
// count negative, the array stays empty, and the receive writes past it (ASan:
// heap-buffer-overflow in Connection::receive from _recvall, updater_protocol.cpp). The
// update run itself never asks for more than MAX_FRAME, so only a direct call reaches it;
// the fuzz target keeps to that bound. Built by hand against a fuzz build:
//   clang++-14 -std=c++17 -g -fsanitize=address,undefined -fPIC -Isrc -Ibuild-fuzz/generated \
//     $(pkg-config --cflags Qt5Core Qt5Network) this.cpp build-fuzz/src/libv5core.a \
//     $(pkg-config --libs Qt5Core Qt5Network libzip libssl libcrypto) -lX11 -lpthread
#include "update/updater.h"
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <cstdio>
int main() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::thread w([&] { const char buf[100] = {}; for (int i = 0; i < 10; ++i) write(sv[1], buf, sizeof buf); shutdown(sv[1], SHUT_WR); });
    updater::Connection conn(sv[0]);
    auto r = updater::_recvall(conn, 3000000000u);
    std::printf("got %d\n", r ? r->size() : -1);
    w.join();
}
