// The kernel's notifications reach the host: in a network namespace of the test's own, so
// bringing its loopback link up changes nothing outside the test.

#include "network/network_change_monitor.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tarvo::host {
namespace {

// Moves this thread into a new network namespace and back again when it goes.
class OwnNetworkNamespace {
public:
    OwnNetworkNamespace() : _original(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        _entered = _original >= 0 && unshare(CLONE_NEWNET) == 0;
    }
    ~OwnNetworkNamespace() {
        if (_entered) {
            setns(_original, CLONE_NEWNET);
        }
        if (_original >= 0) {
            close(_original);
        }
    }
    bool entered() const { return _entered; }

private:
    int _original;
    bool _entered = false;
};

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
