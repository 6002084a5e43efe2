// A TCP connection on loopback for the benchmarks, as a BBS's telnet
// server accepts one: the client's end and the accepted one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline bool loopback_tcp(int &client, int &server) {
    client = server = -1;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    if (ok) client = socket(AF_INET, SOCK_STREAM, 0);
    ok = ok && client >= 0 && connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (ok) server = accept(listener, nullptr, nullptr);
    if (listener >= 0) close(listener);
    if (ok && server >= 0) return true;
    if (client >= 0) close(client);
    client = server = -1;
    return false;
}
