/*
 * Checks that a reservation occupies two loopback ports until it is released, and that it falls
 * back to other ports when a wish cannot be met. Whether a port is taken is asked of the system
 * itself, by trying to listen on it.
 */
#include "platforms/windows/windows_session_ports.hpp"

#include "loopback_ports.hpp"
#include "qt_app_fixture.hpp"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using tarvo::testing::unusedLoopbackPort;

// The server closes when the function returns, so asking does not keep the port taken.
bool canListen(int port) {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}

class WindowsSessionPortsTest : public testing::QtAppTest {};

TEST_F(WindowsSessionPortsTest, HoldsThePreferredPortsUntilReleased) {
    const std::vector<quint16> picked = tarvo::testing::unusedLoopbackPorts(2);
    const int mixed = picked[0];
    const int api = picked[1];
    WindowsSessionPorts ports = WindowsSessionPorts::reserve(mixed, api);
    EXPECT_EQ(ports.mixedPort(), mixed);
    EXPECT_EQ(ports.apiPort(), api);
    EXPECT_FALSE(canListen(mixed));
    EXPECT_FALSE(canListen(api));
    ports.release();
    EXPECT_TRUE(canListen(mixed));
    EXPECT_TRUE(canListen(api));
}

TEST_F(WindowsSessionPortsTest, ATakenPreferredPortGivesWayToAFreeOne) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const int taken = holder.serverPort();
    struct Case {
        const char *label;
        int mixed;
        int api;
    };
    const int free = unusedLoopbackPort();
    // When both prefer one port it can serve only one of them, so the other has to move. A 0
    // states no wish, yet real ports must come out.
    for (const Case &c : {Case{"mixed port taken", taken, free}, Case{"API port taken", free, taken},
                          Case{"both prefer one port", free, free}, Case{"no preference", 0, 0}}) {
        SCOPED_TRACE(c.label);
        WindowsSessionPorts ports = WindowsSessionPorts::reserve(c.mixed, c.api);
        EXPECT_NE(ports.mixedPort(), taken);
        EXPECT_NE(ports.apiPort(), taken);
        EXPECT_NE(ports.mixedPort(), ports.apiPort());
        EXPECT_GT(ports.mixedPort(), 0);
        EXPECT_GT(ports.apiPort(), 0);
    }
}

} // namespace
} // namespace tarvo::platforms
