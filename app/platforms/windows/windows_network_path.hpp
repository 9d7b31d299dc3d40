#pragma once
// Planning the network path of one core start: the node address and uplink to dial, IPv4 and
// IPv6 reachability, split DNS, a free TUN address and the office routes to keep.

#include "base/errors/connection_exception.hpp"
#include "platforms/network/name_resolver.hpp"
#include "platforms/windows/windows_network_query.hpp"
#include "platforms/windows/windows_path_plan.hpp"
#include "platforms/windows/windows_tun_monitor.hpp"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::platforms {

// A rule of the Name Resolution Policy Table.
struct NrptRule {
    QStringList names;
    QStringList servers;
};

// Another VPN carries the node's (or a verified target's) traffic.
class WindowsVpnConflict : public ConnectionAdvice {
public:
    WindowsVpnConflict(ConnectionAction action, QString name, QString interfaceName, QString address);
    [[nodiscard]] const char *typeName() const noexcept override { return "WindowsVpnConflict"; }
    [[nodiscard]] const QString &interfaceName() const noexcept { return _interfaceName; }
    [[nodiscard]] const QString &address() const noexcept { return _address; }

private:
    QString _interfaceName;
    QString _address;
};

inline const QStringList tunAddressCandidates = {QStringLiteral("172.19.0.1"), QStringLiteral("172.30.253.1"),
                                                 QStringLiteral("198.18.253.1")};

class WindowsNetworkPath {
public:
    // Reads an environment variable ("" when not set).
    using Environment = std::function<QString(const char *name)>;

    WindowsNetworkPath(WindowsTunMonitor &monitor, NameResolver &resolver, NetworkQuery &query,
                       Environment environment = processEnvironment);

    // Fails with a ConnectionAdvice (or a WindowsVpnConflict) when the network cannot carry it.
    [[nodiscard]] QCoro::Task<WindowsPathPlan> plan(QString nodeHost, int attempt, bool tunMode);
    // One "networkPaths" query for the probe addresses and `addresses` (duplicates dropped).
    [[nodiscard]] QCoro::Task<WindowsPaths> inspect(QStringList addresses);
    // The addresses of an office name; empty when it does not resolve within 2 s.
    [[nodiscard]] QCoro::Task<QStringList> lookupOffice(QString name);
    // The conflict that `route` (to `address`) shows, naming the other VPN where it can.
    [[nodiscard]] QCoro::Task<WindowsVpnConflict> conflict(WindowsRoute route, QString address);
    [[nodiscard]] QCoro::Task<std::vector<NrptRule>> windowsDnsPolicy();

    // "a.b.c.d/30", or fails with `limitedProxy` when every candidate is taken.
    [[nodiscard]] static QString tunAddress(const WindowsPaths &paths);
    [[nodiscard]] static std::vector<WindowsDnsRule> dnsRules(const WindowsPaths &paths, const QString &uplink,
                                                             const std::vector<NrptRule> &rules);
    // 10/8, 172.16/12, 192.168/16, fc00::/7 and fe80::/10.
    [[nodiscard]] static bool privateAddress(const QString &text);
    // The NRPT script's output; fails with a FormatException when it is not JSON.
    [[nodiscard]] static std::vector<NrptRule> parseDnsPolicy(const QString &output);

    [[nodiscard]] static QString processEnvironment(const char *name);

private:
    [[nodiscard]] QStringList officeCandidates(const std::vector<WindowsDnsRule> &rules) const;

    WindowsTunMonitor &_monitor;
    NameResolver &_resolver;
    NetworkQuery &_query;
    Environment _environment;
};

} // namespace tarvo::platforms
