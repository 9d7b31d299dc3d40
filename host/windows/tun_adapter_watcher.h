#pragma once
// Watches the system's interfaces and routes for the main window and runs the readiness wait
// of the client's own TUN adapter on the window's readiness timer.

#include "tarvo/host/readiness_wait.hpp"
#include "tarvo/host/tun_readiness.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <atomic>

namespace tarvo::host {

// The interface table (GetIfTable2) and the IPv4 forwarding table (GetIpForwardTable2).
class WindowsReadinessTables final : public ReadinessTables {
public:
    std::optional<std::vector<InterfaceEntry>> Interfaces() override;
    std::optional<std::vector<Ipv4RouteEntry>> Ipv4Routes() override;
};

class TunAdapterWatcher {
public:
    explicit TunAdapterWatcher(HWND mainWindow);
    ~TunAdapterWatcher();  // stops, answering a pending wait "cancelled"
    TunAdapterWatcher(const TunAdapterWatcher&) = delete;
    TunAdapterWatcher& operator=(const TunAdapterWatcher&) = delete;

    // Registers for interface and route changes, which post the network-change message to the
    // main window. False when either registration fails (readiness waits still poll).
    bool Start();
    void Stop();

    TunReadiness QueryTunReadiness();
    void WaitForReady(std::uint32_t limitMs, ReadinessReply reply);
    void CancelWait();
    // Consumes the network-change message and the readiness timer's ticks, rechecking a wait.
    bool HandleWindowMessage(UINT message, WPARAM wParam);

private:
    // The readiness timer on the main window.
    class WindowTimer final : public ReadinessTimer {
    public:
        explicit WindowTimer(const std::atomic<HWND>& window) : _window(window) {}
        bool Start() override;
        void Stop() override;

    private:
        const std::atomic<HWND>& _window;
    };
    class TickClock final : public MonotonicClock {
    public:
        std::uint64_t NowMs() override { return GetTickCount64(); }
    };

    // The change callbacks run on system threads: they only post the network-change message.
    static void CALLBACK OnInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE);
    static void CALLBACK OnRouteChange(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE);
    static void PostNetworkChange(void* context);

    std::atomic<HWND> _window;
    HANDLE _interfaceNotification = nullptr;
    HANDLE _routeNotification = nullptr;
    bool _started = false;
    WindowsReadinessTables _tables;
    WindowTimer _timer{_window};
    TickClock _clock;
    ReadinessWait _wait{_tables, _timer, _clock};
};

}  // namespace tarvo::host
