#pragma once
// Moves the calling thread into a new network namespace and back again when it goes, so a test
// may change links and routes without touching the machine's own; programs the thread starts
// meanwhile run in the new namespace too.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tarvo::host {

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
    OwnNetworkNamespace(const OwnNetworkNamespace&) = delete;
    OwnNetworkNamespace& operator=(const OwnNetworkNamespace&) = delete;
    bool entered() const { return _entered; }

private:
    int _original;
    bool _entered = false;
};

}  // namespace tarvo::host
