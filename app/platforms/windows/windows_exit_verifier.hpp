#pragma once
// Verifies after a core start that the planned path still holds and that traffic really leaves
// through the node: public address-echo services are asked which address they see, through the
// core's local proxy and, in TUN mode, also directly and through the system's own proxy.

#include "domain/connection/connection_preparation.hpp"
#include "base/http/http_client.hpp"
#include "platforms/network/ip_address.hpp"
#include "platforms/windows/windows_network_path.hpp"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tarvo::platforms {

// What one echo service saw.
struct WindowsExitSample {
    QString exitAddress;
    std::optional<QString> remoteAddress; // the server the connection reached, when known
    friend bool operator==(const WindowsExitSample &, const WindowsExitSample &) = default;
};

// One address-echo service.
struct EchoTarget {
    IpFamily family;
    QString host; // an IPv6 literal without brackets
    QString path; // "/cdn-cgi/trace" answers key=value lines, "/" the bare address
    int port = 443;
    [[nodiscard]] QUrl url() const;
};

// The echo services in the order they are tried: per family the probe address's trace first,
// then the build's echo host of that family.
[[nodiscard]] std::vector<EchoTarget> defaultEchoTargets();

// Reads an echo answer: the address after "ip=" on a trace line, or the whole text; none unless
// it is an IP literal that is not loopback, link-local or multicast.
[[nodiscard]] std::optional<QString> readEchoAnswer(const QString &path, const QByteArray &body);

// Fetches one echo answer through a proxy text ("PROXY host:port" or "DIRECT") with a fresh
// client, 5 s for the whole exchange; none for every failure.
class EchoFetcher {
public:
    explicit EchoFetcher(http::HttpClientFactory &clients) : _clients(clients) {}
    [[nodiscard]] QCoro::Task<std::optional<WindowsExitSample>> operator()(QUrl url, QString proxyText);

private:
    http::HttpClientFactory &_clients;
};

// Asks Windows which proxy it would use for each URL: host to "DIRECT" or "PROXY host:port".
// An empty map when the script gives nothing; a FormatException when its answer is not an
// object of texts.
[[nodiscard]] QCoro::Task<std::map<QString, QString>> effectiveProxies(NetworkQuery &query, QStringList urls);

class WindowsExitVerifier {
public:
    using ProxyLookup = std::function<QCoro::Task<std::map<QString, QString>>(QStringList urls)>;
    using Fetch = std::function<QCoro::Task<std::optional<WindowsExitSample>>(QUrl url, QString proxyText)>;

    WindowsExitVerifier(WindowsNetworkPath &path, Clock &clock, ProxyLookup effectiveProxies, Fetch fetch,
                        std::vector<EchoTarget> targets = defaultEchoTargets());

    // Completes when verified; fails with a ConnectionAdvice (or a WindowsVpnConflict).
    [[nodiscard]] QCoro::Task<void> verify(connection::ConnectionPreparation preparation, WindowsPathPlan plan);

private:
    struct Check;

    [[nodiscard]] QCoro::Task<void> verifyFamily(const Check &check, IpFamily family);
    [[nodiscard]] QCoro::Task<void> requireTunRoute(std::optional<WindowsRoute> route, QString address);

    WindowsNetworkPath &_path;
    Clock &_clock;
    ProxyLookup _effectiveProxies;
    Fetch _fetch;
    std::vector<EchoTarget> _targets;
};

} // namespace tarvo::platforms
