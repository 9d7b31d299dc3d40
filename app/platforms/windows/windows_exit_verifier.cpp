/*
 * Decides after a core start whether traffic on the planned path comes out at the node, and throws
 * a ConnectionAdvice when a check fails. verify compares a new route snapshot with the plan, asks
 * which proxy Windows would use for the echo hosts, and hands both to one verifyFamily task per
 * planned IP family through a shared Check. Such a task goes through the echo targets in order
 * until one gives proof, fetching the same URL by up to three ways and comparing the addresses
 * seen. Office routes and names come last, once the exit is proven.
 */
#include "platforms/windows/windows_exit_verifier.hpp"

#include "base/async/when_all.hpp"
#include "services/connection/sing_box_config_builder.hpp"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>


namespace tarvo::platforms {
namespace {

using connection::ConnectionTrafficMode;

// Limit for the collected body, tested before a chunk is added: with 4000 bytes held, a chunk of
// 96 still fits and one of 97 discards the whole answer.
constexpr qsizetype kMaxEchoBytes = 4096;
constexpr auto kEchoTimeLimit = std::chrono::seconds(5);
// How long a node's recorded exit address counts as evidence against a different address seen now.
constexpr auto kRecentExitRecord = std::chrono::hours(24);
const QString kDirect = QStringLiteral("DIRECT");
const QString kTracePath = QStringLiteral("/cdn-cgi/trace");

[[noreturn]] void advise(ConnectionAction action) { throw ConnectionAdvice(action); }

const char *probeAddress(IpFamily family) { return family == IpFamily::ipv4 ? kIpv4ProbeAddress : kIpv6ProbeAddress; }

bool ownTunnel(const WindowsRoute *route) { return route != nullptr && route->kind == u"tarvo"; }

// The host of an effective proxy's text, "PROXY host:port", or "PROXY host" when the proxy listens
// on its scheme's default port (an IPv6 host in brackets either way).
QString proxyHost(const QString &proxy) {
    // ProxyRoute reads the full form; the code below covers a proxy given without a port, so
    // "PROXY [::1]" yields "::1". A text without the "PROXY " prefix yields an empty host.
    if (const std::optional<http::ProxyRoute> route = http::ProxyRoute::fromText(proxy)) {
        return route->host();
    }
    static const QLatin1String kPrefix("PROXY ");
    if (!proxy.startsWith(kPrefix)) {
        return {};
    }
    const QString host = proxy.mid(kPrefix.size());
    return host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host;
}

// Copies the route out of the snapshot, because requireTunRoute takes it by value and may suspend
// while it names a conflict.
std::optional<WindowsRoute> routeOf(const WindowsPaths &paths, const QString &address) {
    const WindowsRoute *route = paths.route(address);
    return route == nullptr ? std::nullopt : std::optional<WindowsRoute>(*route);
}

} // namespace

QUrl EchoTarget::url() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    // -1 is QUrl's "no port", so the default port does not show up in the URL text.
    url.setPort(port == 443 ? -1 : port);
    url.setPath(path);
    return url;
}

std::vector<EchoTarget> defaultEchoTargets() {
    // Both development targets share one host and differ in path: a base of "/echo" gives
    // "/echo/ipv4" and "/echo/ipv6". The proxy lookup is keyed by host, so a single entry serves
    // both.
    if (const std::optional<QUrl> dev = connection::devEchoUrl()) {
        QString base = dev->path();
        if (!base.endsWith(QLatin1Char('/'))) {
            base += QLatin1Char('/');
        }
        return {
            {IpFamily::ipv4, dev->host(), base + QStringLiteral("ipv4"), dev->port(443)},
            {IpFamily::ipv6, dev->host(), base + QStringLiteral("ipv6"), dev->port(443)},
        };
    }
    // The two kinds of host are checked differently in TUN mode: a literal has its route checked
    // before the fetch, a named host only afterwards, by the server address the direct fetch
    // reached.
    return {
        {IpFamily::ipv4, QLatin1String(kIpv4ProbeAddress), kTracePath},
        {IpFamily::ipv4, connection::ipv4EchoHost(), QStringLiteral("/")},
        {IpFamily::ipv6, QLatin1String(kIpv6ProbeAddress), kTracePath},
        {IpFamily::ipv6, connection::ipv6EchoHost(), QStringLiteral("/")},
    };
}

std::optional<QString> readEchoAnswer(const QString &path, const QByteArray &body) {
    if (std::any_of(body.begin(), body.end(), [](char byte) { return static_cast<unsigned char>(byte) > 0x7f; })) {
        return std::nullopt; // strict 7-bit ASCII
    }
    QString text = QString::fromLatin1(body).trimmed();
    if (path == kTracePath) {
        // Multiline mode lets ^ and $ match at every line, so "ip=" is found in the middle of the
        // answer but not inside another key such as "zip=". The optional \r accepts CRLF line
        // ends.
        static const QRegularExpression ipLine(QStringLiteral("^ip=([^\\s]+)\\r?$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = ipLine.match(text);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        text = match.captured(1);
    }
    // An unspecified address is no exit either: only a lying echo service answers with one.
    if (!isIpLiteral(text) || isLoopbackAddress(text) || isLinkLocalAddress(text) || isMulticastAddress(text) ||
        isUnspecifiedAddress(text)) {
        return std::nullopt;
    }
    return text;
}

QCoro::Task<std::optional<WindowsExitSample>> EchoFetcher::operator()(QUrl url, QString proxyText) {
    const std::optional<http::ProxyRoute> route = http::ProxyRoute::fromText(proxyText);
    // A proxy text that cannot be read ends here as a missing sample, before a client is created.
    if (!route) {
        co_return std::nullopt;
    }
    // A client of its own for each fetch keeps a connection opened by way of another proxy from
    // being reused, which would make the compared samples meaningless.
    const std::unique_ptr<http::HttpClient> client = _clients.create();
    http::HttpRequest request;
    request.url = url;
    request.headers = {{"cache-control", "no-cache"}};
    request.timeouts.total = kEchoTimeLimit;
    request.proxy = *route;
    // Declared outside the try block so that a success and a caught failure both reach close()
    // below before the result is returned.
    std::optional<WindowsExitSample> sample;
    try {
        auto opening = client->open(std::move(request));
        const std::unique_ptr<http::HttpResponseStream> response = co_await opening;
        if (response->head().status == 200) {
            QByteArray body;
            bool tooLarge = false;
            while (true) {
                auto reading = response->nextChunk();
                const std::optional<QByteArray> chunk = co_await reading;
                // A missing chunk marks the end of the body; an answer is read as an address only
                // after that point.
                if (!chunk) {
                    break;
                }
                if (body.size() + chunk->size() > kMaxEchoBytes) {
                    tooLarge = true;
                    break;
                }
                body.append(*chunk);
            }
            const std::optional<QString> address = tooLarge ? std::nullopt : readEchoAnswer(url.path(), body);
            if (address) {
                sample = WindowsExitSample{*address, response->head().remoteAddress};
            }
        }
    } catch (const AppException &) {
        sample.reset(); // time-out, connection or TLS failure: no sample
    }
    client->close();
    co_return sample;
}

QCoro::Task<std::map<QString, QString>> effectiveProxies(NetworkQuery &query, QStringList urls) {
    // Hosts go to the script as a JSON object in an environment variable, so URL text is never
    // pasted into the script itself.
    nlohmann::ordered_json targets = nlohmann::ordered_json::object();
    for (const QString &text : urls) {
        targets[QUrl(text).host().toStdString()] = text.toStdString(); // a later URL of a host wins
    }
    ScriptEnvironment environment{{QStringLiteral("TARVO_ECHO_URLS"), QString::fromStdString(targets.dump())}};
    auto running = query.run(scripts::effectiveProxies, std::move(environment));
    const std::optional<QString> output = co_await running;
    std::map<QString, QString> proxies;
    // Without output the map stays empty; verifyFamily then finds no entry for its host and
    // advises changeNetwork.
    if (!output || output->isEmpty()) {
        co_return proxies;
    }
    // With exceptions switched off, malformed JSON gives a discarded value, which is no object and
    // so ends in the same FormatException as a wrong type.
    const nlohmann::json answer = nlohmann::json::parse(output->toStdString(), nullptr, false);
    if (!answer.is_object()) {
        throw FormatException(QStringLiteral("the effective proxies are not a JSON object"));
    }
    for (const auto &[host, proxy] : answer.items()) {
        if (!proxy.is_string()) {
            throw FormatException(QStringLiteral("the effective proxy of %1 is not a text").arg(QString::fromStdString(host)));
        }
        proxies[QString::fromStdString(host)] = QString::fromStdString(proxy.get<std::string>());
    }
    co_return proxies;
}

// What the family checks share and read. verifyFamily holds it by reference across its
// suspensions, so it must outlive them; verify keeps it in its own coroutine frame while it awaits
// the tasks.
struct WindowsExitVerifier::Check {
    connection::ConnectionPreparation preparation;
    WindowsPathPlan plan;
    WindowsPaths paths;
    std::map<QString, QString> proxies;
    QString localProxy;
    bool tun;
};

WindowsExitVerifier::WindowsExitVerifier(WindowsNetworkPath &path, Clock &clock, ProxyLookup effectiveProxies,
                                         Fetch fetch, std::vector<EchoTarget> targets)
    : _path(path), _clock(clock), _effectiveProxies(std::move(effectiveProxies)), _fetch(std::move(fetch)),
      _targets(std::move(targets)) {}

// Returns only for a route into our own adapter. A foreign VPN is named through
// WindowsNetworkPath::conflict and thrown as such; any other route, or none, gives limitedProxy.
QCoro::Task<void> WindowsExitVerifier::requireTunRoute(std::optional<WindowsRoute> route, QString address) {
    if (route && route->kind == u"tarvo") {
        co_return;
    }
    if (route && route->foreignVpn()) {
        auto naming = _path.conflict(*route, address);
        const WindowsVpnConflict conflict = co_await naming;
        throw conflict;
    }
    advise(ConnectionAction::limitedProxy);
}

// Tries the targets of one family in order and returns at the first that proves the exit. A
// "continue" means the target proved nothing; the flags remember why, so that the advice after the
// loop can fit the cause.
QCoro::Task<void> WindowsExitVerifier::verifyFamily(const Check &check, IpFamily family) {
    bool inconclusive = false;
    bool bypassSeen = false;
    bool proxyUsed = false;
    for (const EchoTarget &target : _targets) {
        if (target.family != family) {
            continue;
        }
        const auto effective = check.proxies.find(target.host);
        if (effective == check.proxies.end()) {
            advise(ConnectionAction::changeNetwork);
        }
        const QString &proxy = effective->second;
        if (!check.tun) {
            // Outside TUN mode the system setting must be exactly our local proxy. DIRECT means
            // Windows exempts this host, so another target may still serve; a foreign proxy on
            // this machine must be released, and one elsewhere counts as a company proxy.
            if (proxy != check.localProxy) {
                if (proxy == kDirect) {
                    continue;
                }
                const QString host = proxyHost(proxy);
                advise(host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || isLoopbackAddress(host)
                           ? ConnectionAction::releaseSystemProxy
                           : ConnectionAction::companyProxy);
            }
            proxyUsed = true;
        }
        const bool literalHost = isIpLiteral(target.host);
        // A foreign or unknown route of prefix 0 or 1 means the adapter does not carry the default
        // traffic, which fails the check. A longer one, say /24, concerns this target alone, so
        // the next is tried.
        if (check.tun && literalHost) {
            const std::optional<WindowsRoute> route = routeOf(check.paths, target.host);
            if (!route || route->kind != u"tarvo") {
                if (route && route->prefixLength() > 1) {
                    continue; // a more specific route keeps this target away from the adapter
                }
                auto requiring = requireTunRoute(route, target.host);
                co_await requiring;
            }
        }

        const QUrl url = target.url();
        // The order fixes the indexes used below: 0 is the local proxy, 1 the direct way, 2 the
        // system's proxy. Outside TUN mode there is just sample 0, and sample 2 exists only when
        // viaEffective is true.
        std::vector<QCoro::Task<std::optional<WindowsExitSample>>> fetches;
        fetches.push_back(_fetch(url, check.localProxy));
        const bool viaEffective = check.tun && proxy != kDirect;
        if (check.tun) {
            fetches.push_back(_fetch(url, kDirect));
            if (viaEffective) {
                fetches.push_back(_fetch(url, proxy));
            }
        }
        auto fetching = async::whenAll(std::move(fetches));
        const std::vector<std::optional<WindowsExitSample>> samples = co_await fetching;
        const std::optional<WindowsExitSample> &first = samples[0];
        if (!first || ipFamily(first->exitAddress) != family) {
            continue;
        }
        // The system's proxy gave no answer or led to another exit, so programs that obey it would
        // bypass the node. This is remembered for companyProxy, while later targets may still
        // succeed.
        if (viaEffective && (!samples[2] || samples[2]->exitAddress != first->exitAddress)) {
            bypassSeen = true;
        }
        if (check.tun && samples[1]) {
            const std::optional<QString> &remote = samples[1]->remoteAddress;
            // For a named host the reached address is the sole evidence of the route taken.
            // Without it, equal exit addresses would not show that the adapter carried the direct
            // fetch.
            if (!literalHost && !remote) {
                inconclusive = true;
                continue;
            }
            // A literal that was reached at its own address had its route checked before the
            // fetch. Otherwise the address really reached needs a new snapshot, since the first
            // one was not asked about it.
            if (remote && (!literalHost || !sameAddress(*remote, target.host))) {
                auto inspecting = _path.inspect({*remote});
                const WindowsPaths remotePaths = co_await inspecting;
                auto requiring = requireTunRoute(routeOf(remotePaths, *remote), *remote);
                co_await requiring;
            }
        }
        // A missing sample counts as disagreement, so in TUN mode the direct fetch must succeed
        // too. Outside TUN mode the single sample agrees with itself.
        const bool agree = std::all_of(samples.begin(), samples.end(), [&](const auto &sample) {
            return sample && sample->exitAddress == first->exitAddress;
        });
        if (!agree) {
            inconclusive = true;
            continue;
        }
        const node::NodeProfile &profile = check.preparation.profile();
        const std::optional<QString> &known = profile.exitIp();
        if (profile.exitCountryVerified() && known && ipFamily(*known) == family && !sameAddress(*known, first->exitAddress)) {
            const std::optional<Instant> &updated = profile.exitRegionUpdatedAt();
            // A differing record 23 hours old rejects the sample, one of 24 hours or more does
            // not, and neither does a record without a time.
            if (updated && _clock.now() - *updated < kRecentExitRecord) {
                inconclusive = true; // the node's exit changed only lately: not this one
                continue;
            }
        }
        co_return;
    }
    // The order ranks the causes: no host using our proxy comes first, then a bypassing system
    // proxy. Inconclusive samples matter only in TUN mode; what remains points at the node, hence
    // chooseLine.
    if (!check.tun && !proxyUsed) {
        advise(ConnectionAction::checkProxySettings);
    }
    if (bypassSeen) {
        advise(ConnectionAction::companyProxy);
    }
    advise(check.tun && inconclusive ? ConnectionAction::limitedProxy : ConnectionAction::chooseLine);
}

QCoro::Task<void> WindowsExitVerifier::verify(connection::ConnectionPreparation preparation, WindowsPathPlan plan) {
    QStringList addresses{plan.nodeAddress};
    for (const auto &[address, interfaceName] : plan.officeRoutes) {
        addresses.append(address);
    }
    auto inspecting = _path.inspect(addresses);
    const WindowsPaths paths = co_await inspecting;

    const WindowsRoute *node = paths.route(plan.nodeAddress);
    // The plan was made for one uplink and source address; if either changed, the user has moved
    // to another network and the remaining checks would judge a stale plan.
    if (node == nullptr || node->uplink != plan.uplink || node->source != plan.source) {
        advise(ConnectionAction::changeNetwork);
    }
    const std::pair<bool, bool> reachability[] = {{plan.ipv4, paths.ipv4()}, {plan.ipv6, paths.ipv6()}};
    for (const IpFamily family : {IpFamily::ipv4, IpFamily::ipv6}) {
        const auto [planned, now] = reachability[family == IpFamily::ipv4 ? 0 : 1];
        // A family the plan had may now run through our own adapter; one it lacked may not appear.
        if (planned != now && (!planned || !ownTunnel(paths.route(QLatin1String(probeAddress(family)))))) {
            advise(ConnectionAction::changeNetwork);
        }
    }
    std::vector<IpFamily> families;
    if (plan.ipv4) {
        families.push_back(IpFamily::ipv4);
    }
    if (plan.ipv6) {
        families.push_back(IpFamily::ipv6);
    }
    // With no planned family no echo check would run, and verify would succeed without any proof.
    if (families.empty()) {
        advise(ConnectionAction::changeNetwork);
    }

    QStringList urls;
    for (const EchoTarget &target : _targets) {
        if (std::find(families.begin(), families.end(), target.family) != families.end()) {
            urls.append(target.url().toString());
        }
    }
    auto looking = _effectiveProxies(urls);
    std::map<QString, QString> proxies = co_await looking;

    const bool tun = preparation.trafficMode() == ConnectionTrafficMode::tun;
    const QString localProxy = QStringLiteral("PROXY 127.0.0.1:%1").arg(preparation.mixedPort());
    const Check check{std::move(preparation), plan, paths, std::move(proxies), localProxy, tun};
    // One task per family, all created before the wait, so with both families planned each must
    // find its own proof.
    std::vector<QCoro::Task<void>> checks;
    for (const IpFamily family : families) {
        checks.push_back(verifyFamily(check, family));
    }
    auto checking = async::whenAll(std::move(checks));
    co_await checking;

    for (const auto &[address, interfaceName] : plan.officeRoutes) {
        const WindowsRoute *route = paths.route(address);
        // An office address must still leave by its planned interface. In TUN mode our own adapter
        // is accepted as well, as it may now take that traffic in.
        if (route == nullptr || (route->interfaceName != interfaceName && !(tun && route->kind == u"tarvo"))) {
            advise(ConnectionAction::officeNetwork);
        }
    }
    // Only the ability to resolve counts: an answer with other addresses than the planned ones
    // passes. lookupOffice reports failures and time-outs as an empty list, so both end in
    // officeNetwork.
    for (const auto &[name, known] : plan.officeNames) {
        auto resolving = _path.lookupOffice(name);
        const QStringList resolved = co_await resolving;
        if (resolved.isEmpty()) {
            advise(ConnectionAction::officeNetwork);
        }
    }
}

} // namespace tarvo::platforms
