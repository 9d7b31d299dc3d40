/*
 * Turns network changes and timer ticks into rechecks of one readiness wait. The change callbacks
 * run on system threads and just post a message; HandleWindowMessage picks it up when the main
 * window passes it on and calls Recheck there. The atomic window handle is shared by the callbacks
 * and the timer, and Stop clears it to silence both.
 */
#include "tun_adapter_watcher.h"

#include "host_window_ids.h"
#include "utf8.h"

namespace tarvo::host {
namespace {

OperState StateOf(IF_OPER_STATUS status) {
    switch (status) {
    case IfOperStatusUp: return OperState::up;
    case IfOperStatusDown: return OperState::down;
    default: return OperState::other;
    }
}

}  // namespace

std::optional<std::vector<InterfaceEntry>> WindowsReadinessTables::Interfaces() {
    PMIB_IF_TABLE2 table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR) {
        return std::nullopt;
    }
    std::vector<InterfaceEntry> entries;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& row = table->Table[i];
        entries.push_back({ToUtf8(row.Alias), StateOf(row.OperStatus), row.InterfaceLuid.Value});
    }
    // The system allocated the table, and its rows are gone after this call, so the entries hold
    // copies.
    FreeMibTable(table);
    return entries;
}

std::optional<std::vector<Ipv4RouteEntry>> WindowsReadinessTables::Ipv4Routes() {
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR) {
        return std::nullopt;
    }
    std::vector<Ipv4RouteEntry> routes;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        if (row.DestinationPrefix.Prefix.si_family != AF_INET) {
            continue;
        }
        routes.push_back({row.InterfaceLuid.Value, ntohl(row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_addr),
                          row.DestinationPrefix.PrefixLength});
    }
    FreeMibTable(table);
    return routes;
}

bool TunAdapterWatcher::WindowTimer::Start() {
    HWND window = _window.load();
    // SetTimer with an id already in use on the window replaces that timer, so starting twice does
    // not give two.
    return window != nullptr && SetTimer(window, kReadinessTimerId, kReadinessPollMs, nullptr) != 0;
}

void TunAdapterWatcher::WindowTimer::Stop() {
    if (HWND window = _window.load()) {
        KillTimer(window, kReadinessTimerId);
    }
}

TunAdapterWatcher::TunAdapterWatcher(HWND mainWindow) : _window(mainWindow) {}

TunAdapterWatcher::~TunAdapterWatcher() {
    Stop();
}

bool TunAdapterWatcher::Start() {
    if (_started) {
        return true;
    }
    // Both registrations are tried even if the first fails, and one that succeeded is kept, so a
    // repeated Start retries only what is missing.
    const bool interfaces = _interfaceNotification != nullptr ||
                            NotifyIpInterfaceChange(AF_UNSPEC, &OnInterfaceChange, this, FALSE,
                                                    &_interfaceNotification) == NO_ERROR;
    const bool routes = _routeNotification != nullptr ||
                        NotifyRouteChange2(AF_UNSPEC, &OnRouteChange, this, FALSE, &_routeNotification) == NO_ERROR;
    _started = interfaces && routes;
    return _started;
}

void TunAdapterWatcher::Stop() {
    // The wait is cancelled while the window handle is still set, because WindowTimer::Stop cannot
    // kill the timer without it.
    _wait.CancelWait();
    // A callback that runs after this finds no window and posts nothing.
    _window.exchange(nullptr);
    for (HANDLE* notification : {&_interfaceNotification, &_routeNotification}) {
        if (*notification != nullptr) {
            // Waits for callbacks in progress, which still use `this`; Stop must therefore not be
            // called from one of them.
            CancelMibChangeNotify2(*notification);
            *notification = nullptr;
        }
    }
    _started = false;
}

TunReadiness TunAdapterWatcher::QueryTunReadiness() {
    return tarvo::host::QueryTunReadiness(_tables);
}

void TunAdapterWatcher::WaitForReady(std::uint32_t limitMs, ReadinessReply reply) {
    _wait.WaitForReady(limitMs, std::move(reply));
}

void TunAdapterWatcher::CancelWait() {
    _wait.CancelWait();
}

bool TunAdapterWatcher::HandleWindowMessage(UINT message, WPARAM wParam) {
    // Timer ticks with another id are left to the caller.
    if (message == kNetworkChangeMessage || (message == WM_TIMER && wParam == kReadinessTimerId)) {
        _wait.Recheck();
        return true;
    }
    return false;
}

void TunAdapterWatcher::PostNetworkChange(void* context) {
    // One load serves both the test and the post, so a Stop in between cannot turn the handle
    // null.
    if (HWND window = static_cast<TunAdapterWatcher*>(context)->_window.load()) {
        PostMessageW(window, kNetworkChangeMessage, 0, 0);
    }
}

void CALLBACK TunAdapterWatcher::OnInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    PostNetworkChange(context);
}

void CALLBACK TunAdapterWatcher::OnRouteChange(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
    PostNetworkChange(context);
}

}  // namespace tarvo::host
