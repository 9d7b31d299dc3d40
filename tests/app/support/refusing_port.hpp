#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::testing {

// A loopback port that is bound but never listens: connections to it are refused, and no other
// socket (such as a batch core's inbound) can take it while the test runs.
class RefusingPort {
public:
    RefusingPort() : _socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(_socket, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(::getsockname(_socket, reinterpret_cast<sockaddr *>(&address), &length), 0);
        _port = ntohs(address.sin_port);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    ~RefusingPort() { ::close(_socket); }
    [[nodiscard]] quint16 port() const { return _port; }

private:
    int _socket;
    quint16 _port = 0;
};

} // namespace tarvo::testing
