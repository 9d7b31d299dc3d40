// The kernel's notifications reach the host: in a network namespace of the test's own, so
// bringing its loopback link up changes nothing outside the test.

#include "network/network_change_monitor.hpp"
#include "own_network_namespace.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tarvo::host {
namespace {

bool BringLoopbackUp() {
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = control >= 0 && ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
    if (control >= 0) {
        close(control);
    }
    return up;
}

TEST(NetworkChangeMonitor, ReportsALinkChange) {
    const OwnNetworkNamespace network;
    if (!network.entered()) {
        GTEST_SKIP() << "this process may not create a network namespace";
    }
    int changes = 0;
    NetworkChangeMonitor monitor([&] { ++changes; });
    ASSERT_TRUE(monitor.start());
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 0);

    ASSERT_TRUE(BringLoopbackUp());
    const QDeadlineTimer deadline(10000);
    while (changes == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_GE(changes, 1);
}

}  // namespace
}  // namespace tarvo::host
