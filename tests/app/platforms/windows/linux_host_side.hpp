#pragma once
// The Linux stand-in host's side of the network-services channel, for tests that run the road
// over this machine's own tables (in a network namespace of their own): the host's real services
// behind its own dispatch, and its network-change monitor calling "networkChanged" as the host does.

#include "fixture_network.hpp"
#include "guarded_cores.hpp"

#include "network/linux_network_services.hpp"
#include "network/network_change_monitor.hpp"
#include "tarvo/host/network_services.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace tarvo::platforms::fixture {

// It only watches the calls: it notes the cores it guarded, so a test can signal or kill them
// (`cores`, which holds each by a process file descriptor and never mistakes a later process that
// got an ended core's id for the core; `guarded` keeps the bare ids for short runs),
// and shows each readiness wait (counted from 1) to `onReadinessWait` before the services answer.
class LinuxHostSide {
public:
    explicit LinuxHostSide(channel::BinaryMessenger &messenger)
        : _channel(messenger, host::kNetworkServicesChannelName), _changes([this] {
              _channel.invokeMethod(host::kNetworkChangedMethod);
              services.recheck();
          }) {
        _channel.setMethodCallHandler([this](const MethodCall &call, const std::shared_ptr<MethodResponder> &reply) {
            if (call.method == "guardCore") {
                guarded.push_back(guardedProcessId(call));
                cores.note(static_cast<pid_t>(guarded.back()));
            } else if (call.method == "waitForReady" && onReadinessWait) {
                onReadinessWait(++_readinessWaits);
            }
            host::DispatchNetworkServicesCall(&services, call, reply);
        });
        watchingChanges = _changes.start();
    }

    host::LinuxNetworkServices services;
    bool watchingChanges = false;
    std::vector<qint64> guarded; // process ids
    GuardedCores cores;
    std::function<void(int wait)> onReadinessWait;

private:
    channel::MethodChannel _channel;
    host::NetworkChangeMonitor _changes;
    int _readinessWaits = 0;
};

} // namespace tarvo::platforms::fixture
