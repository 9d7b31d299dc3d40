#pragma once
// The application's side of the host's network-services channel "tarvo/tun_monitor": routes and
// adapters, TUN readiness, the core's listeners and guard, the proxy refresh and the host's
// network-change events.

#include "base/errors/app_exception.hpp"
#include "base/time/clock.hpp"

#include "tarvo/channel/messenger.hpp"
#include "tarvo/channel/value.hpp"
#include "platforms/windows/probe_addresses.hpp"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::platforms {

// The state of the client's own TUN adapter as the host reports it. Crosses the channel by
// member name only.
enum class TunReadiness {
    ready,
    adapterMissing,
    adapterStarting,
    adapterDown,
    routesPending,
    coreExited,
    cancelled,
    checkFailed,
};

[[nodiscard]] QString tunReadinessName(TunReadiness readiness);
// "TunReadiness." and the member name.
[[nodiscard]] QString tunReadinessText(TunReadiness readiness);
// The member named exactly `word`; any other word gives `checkFailed`.
[[nodiscard]] TunReadiness parseTunReadiness(const QString &word);

// The host did not answer a call: no handler on its side (`missing`), or an error envelope.
class HostChannelException : public AppException {
public:
    enum class Kind { missing, error };
    HostChannelException(Kind kind, QString method, QString code, QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "HostChannelException"; }
    [[nodiscard]] Kind kind() const noexcept { return _kind; }
    [[nodiscard]] const QString &code() const noexcept { return _code; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    Kind _kind;
    QString _code;
    QString _message;
};

// The path Windows would take to one address now.
struct WindowsRoute {
    QString interfaceName; // the interface Windows would use
    QString kind;      // "tarvo", "ras", "tunnel", "uplink" or "other"
    QString ras;       // the Remote Access connection's name when the kind is "ras"
    QString product;   // the VPN product the host recognised on that adapter
    std::optional<int> prefix; // prefix length of the best route on that interface
    QString uplink;    // the physical uplink that would carry the address; "" when none
    QString source;    // the source address on that uplink

    // Another VPN carries the address.
    [[nodiscard]] bool foreignVpn() const { return kind == u"ras" || kind == u"tunnel"; }
    [[nodiscard]] int prefixLength() const { return prefix.value_or(0); }
    friend bool operator==(const WindowsRoute &, const WindowsRoute &) = default;
};

// One answer of the host's "networkPaths": the route to each asked address and the adapters.
class WindowsPaths {
public:
    using Routes = std::vector<std::pair<QString, WindowsRoute>>;

    WindowsPaths() = default;
    WindowsPaths(Routes routes, channel::Value::List adapters);
    // Reads a reply; fails with TypeException where a value has the wrong type.
    [[nodiscard]] static WindowsPaths fromReply(const channel::Value &reply);

    [[nodiscard]] const Routes &routes() const noexcept { return _routes; }
    [[nodiscard]] const WindowsRoute *route(const QString &address) const;
    // The adapter maps, in reply order.
    [[nodiscard]] const channel::Value::List &adapters() const noexcept { return _adapters; }
    // The internet of that family is reachable through a physical uplink or another VPN.
    [[nodiscard]] bool ipv4() const;
    [[nodiscard]] bool ipv6() const;

private:
    [[nodiscard]] bool reachable(const char *probeAddress) const;

    Routes _routes;
    channel::Value::List _adapters;
};

// Ends the listening for network changes when destroyed.
class NetworkChangeSubscription {
public:
    virtual ~NetworkChangeSubscription() = default;
};

// Stateless apart from the change stream's handler registration; one instance serves all callers.
class WindowsTunMonitor {
public:
    WindowsTunMonitor(channel::BinaryMessenger &messenger, Clock &clock);
    ~WindowsTunMonitor();
    WindowsTunMonitor(const WindowsTunMonitor &) = delete;
    WindowsTunMonitor &operator=(const WindowsTunMonitor &) = delete;

    // Channel failures are passed on (HostChannelException); a null reply has no routes.
    [[nodiscard]] QCoro::Task<WindowsPaths> paths(QStringList addresses);
    // The "networkPaths" reply as the host sent it, for callers with rules of their own.
    [[nodiscard]] QCoro::Task<channel::Value> pathsReply(QStringList addresses);
    // Readiness queries give `checkFailed` for every channel failure.
    [[nodiscard]] QCoro::Task<TunReadiness> waitForReady(Duration timeout);
    [[nodiscard]] QCoro::Task<TunReadiness> currentState();
    [[nodiscard]] QCoro::Task<bool> ownsListeners(qint64 processId, int mixedPort, int controlPort);
    [[nodiscard]] QCoro::Task<bool> guardCore(qint64 processId);
    // Never fails because of the channel, so a stop path never fails on it.
    [[nodiscard]] QCoro::Task<void> cancelWait();
    [[nodiscard]] QCoro::Task<void> notifyProxy();

    // After the core stopped: polls every 100 ms for up to 2 s while the adapter is still there.
    [[nodiscard]] QCoro::Task<TunReadiness> waitForNotReady();
    // Before a new TUN start: the same for up to 5 s, also while the adapter is down.
    [[nodiscard]] QCoro::Task<TunReadiness> waitForReusable();

    // Calls `listener` (later, on the event loop) for every "networkChanged" from the host. The
    // channel's handler is registered while at least one subscription lives.
    [[nodiscard]] std::unique_ptr<NetworkChangeSubscription> changes(std::function<void()> listener);

    // The change stream's state, shared with its subscriptions.
    struct Changes;

private:

    [[nodiscard]] QCoro::Task<channel::Value> call(std::string method, channel::Value arguments);
    [[nodiscard]] QCoro::Task<TunReadiness> readiness(std::string method, channel::Value arguments);
    [[nodiscard]] QCoro::Task<TunReadiness> waitWhile(Duration limit, std::vector<TunReadiness> continuing);

    channel::BinaryMessenger &_messenger;
    Clock &_clock;
    std::shared_ptr<Changes> _changes;
};

} // namespace tarvo::platforms
