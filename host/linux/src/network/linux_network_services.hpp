#pragma once
// The network-services channel's services from Linux's own tables: interfaces and routes from
// sysfs, procfs and the kernel's route lookup, the listener check from the process's sockets,
// the core guard, and the readiness wait on a Qt timer.

#include "tarvo/host/network_paths.hpp"
#include "tarvo/host/network_services.hpp"
#include "tarvo/host/readiness_wait.hpp"

#include <QElapsedTimer>
#include <QTimer>

namespace tarvo::host {

class LinuxReadinessTables final : public ReadinessTables {
public:
    std::optional<std::vector<InterfaceEntry>> Interfaces() override;
    std::optional<std::vector<Ipv4RouteEntry>> Ipv4Routes() override;
};

// Linux has no Remote Access connections; interface indexes stand for the LUIDs.
class LinuxNetworkPathSource final : public NetworkPathSource {
public:
    AdapterRead ReadAdapters(std::vector<AdapterRecord>& adapters) override;
    std::map<std::uint64_t, std::string> RasVpnNames() override { return {}; }
    std::optional<InterfaceTraits> InterfaceRow(std::uint64_t luid) override;
    std::uint32_t BestInterfaceIndex(const IpAddress& destination) override;
    std::optional<std::uint32_t> InterfaceIndex(std::uint64_t luid) override;
    std::optional<BestRoute> BestRouteThrough(const IpAddress& destination, std::uint32_t interfaceIndex) override;
};

class LinuxNetworkServices final : public NetworkServices {
public:
    LinuxNetworkServices();

    // Nothing to refresh: readers of the proxy settings file read it afresh.
    void NotifyProxyChanged() override {}
    bool GuardCoreProcess(std::int32_t processId) override;
    channel::Value QueryNetworkPaths(const channel::Value::List& destinations) override;
    bool ProcessOwnsListeners(std::int32_t processId, std::int32_t firstPort, std::int32_t secondPort) override;
    TunReadiness QueryTunReadiness() override;
    void WaitForReady(std::uint32_t limitMs, ReadinessReply reply) override;
    void CancelWait() override;

    // Interfaces or routes changed: a pending wait checks again.
    void recheck() { _wait.Recheck(); }

private:
    class QtTimer final : public ReadinessTimer {
    public:
        QtTimer();
        void onTick(std::function<void()> tick);
        bool Start() override;
        void Stop() override { _timer.stop(); }

    private:
        QTimer _timer;
    };
    class ElapsedClock final : public MonotonicClock {
    public:
        ElapsedClock() { _elapsed.start(); }
        std::uint64_t NowMs() override { return static_cast<std::uint64_t>(_elapsed.elapsed()); }

    private:
        QElapsedTimer _elapsed;
    };

    LinuxReadinessTables _tables;
    QtTimer _timer;
    ElapsedClock _clock;
    ReadinessWait _wait{_tables, _timer, _clock};
};

}  // namespace tarvo::host
