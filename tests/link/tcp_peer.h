// Small helpers for tests that play a peer of the TCP link driver: a
// loopback listening socket, reading until a text came, sending a text.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A socket of this type (SOCK_STREAM listens) on a free loopback port.
inline int listen_socket(int type, int &port)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    if (type == SOCK_STREAM)
        listen(fd, 8);
    return fd;
}

// Reads from fd until `text` came (true), the stream ended or `ms` passed;
// what came goes to got.
inline bool read_until(int fd, std::string &got, const std::string &text, int ms = 5000)
{
    for (int i = 0; i < ms / 10 && got.find(text) == std::string::npos; i++) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        got.append(buf, (size_t)n);
    }
    return got.find(text) != std::string::npos;
}

inline void send_text(int fd, const std::string &s) { send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
