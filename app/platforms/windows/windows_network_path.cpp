/*
 * Works out how a connection should run on the present Windows network and names the VPN that
 * stands in its way. plan resolves the node, takes route snapshots through inspect, picks an
 * address with a usable uplink, and from it derives the DNS rules, the office names and routes to
 * preserve, and in TUN mode a free adapter address. The steps build on each other: DNS rules need
 * the uplink, and office names need the DNS rules. Snapshots answer only for the addresses asked,
 * so new addresses mean another inspect.
 */
#include "platforms/windows/windows_network_path.hpp"

#include "platforms/network/ip_address.hpp"

#include <QHostAddress>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarvo::platforms {
namespace {

using channel::Value;

constexpr auto kNodeLookupLimit = std::chrono::seconds(5);
constexpr auto kOfficeLookupLimit = std::chrono::seconds(2);
// Upper bound for the office addresses whose routes plan looks up, applied after duplicates are
// gone.
constexpr std::size_t kMaxOfficeAddresses = 6;

// A missing or non-text value reads as empty, whereas adapterList throws when its list is missing.
QString adapterText(const Value &adapter, const char *key) {
    const Value *value = adapter.find(key);
    const auto *text = value == nullptr ? nullptr : value->getIf<std::string>();
    return text == nullptr ? QString() : QString::fromStdString(*text);
}

// The texts of a list the adapter must carry.
QStringList adapterList(const Value &adapter, const char *key) {
    const Value *value = adapter.find(key);
    const auto *list = value == nullptr ? nullptr : value->getIf<Value::List>();
    if (list == nullptr) {
        throw TypeException(QStringLiteral("networkPaths: an adapter has no \"%1\" list").arg(QLatin1String(key)));
    }
    QStringList texts;
    for (const Value &element : *list) {
        if (const auto *text = element.getIf<std::string>()) {
            texts.append(QString::fromStdString(*text));
        }
    }
    return texts;
}

bool ownTunnel(const Value &adapter) { return adapterText(adapter, "kind") == u"tarvo"; }

// Adds a rule unless its server is no IP literal, its suffix is malformed, or it is already there.
void addRule(std::vector<WindowsDnsRule> &rules, QString suffix, const QString &server, const QString &interfaceName,
             bool exact = false) {
    static const QRegularExpression suffixForm(QStringLiteral("^[a-z0-9_.-]+$"));
    // The scope is cut off for the test only: "fe80::1%12" is tested as "fe80::1", but the rule
    // keeps the full server text.
    if (!isIpLiteral(server.section(QLatin1Char('%'), 0, 0))) {
        return;
    }
    // Lower case comes first because the pattern accepts no capitals. ".Corp.Example." becomes
    // "corp.example", and a lone "." becomes the empty suffix, which stands for the default rule
    // and skips the pattern.
    suffix = suffix.toLower();
    if (suffix.startsWith(QLatin1Char('.'))) {
        suffix.remove(0, 1);
    }
    if (suffix.endsWith(QLatin1Char('.'))) {
        suffix.chop(1);
    }
    if (!suffix.isEmpty() && !suffixForm.match(suffix).hasMatch()) {
        return;
    }
    // The first rule for a suffix wins, so the order of the calls sets the priority. An exact rule
    // and a suffix rule of the same name can stand side by side.
    const bool present = std::any_of(rules.begin(), rules.end(), [&](const WindowsDnsRule &rule) {
        return rule.suffix == suffix && rule.exact == exact;
    });
    if (!present) {
        rules.push_back(WindowsDnsRule{suffix, server, interfaceName, exact, false});
    }
}

// A JSON value that may hold one element or a list of them, as a list.
std::vector<nlohmann::json> asList(const nlohmann::json &value) {
    if (value.is_array()) {
        return value.get<std::vector<nlohmann::json>>();
    }
    // A rule that lacks "names" or "servers" arrives here as null and gives an empty list instead
    // of an error.
    if (value.is_null()) {
        return {};
    }
    return {value};
}

QStringList texts(const nlohmann::json &value) {
    QStringList result;
    for (const nlohmann::json &element : asList(value)) {
        if (element.is_string()) {
            result.append(QString::fromStdString(element.get<std::string>()));
        }
    }
    return result;
}

// Keeps the first occurrence and the order, on which the choice of office name and the address
// limit depend.
QStringList distinct(const QStringList &items) {
    QStringList result;
    for (const QString &item : items) {
        if (!result.contains(item)) {
            result.append(item);
        }
    }
    return result;
}

[[noreturn]] void advise(ConnectionAction action) { throw ConnectionAdvice(action); }

// Without a route to either probe address the machine is offline, so connectNetwork replaces the
// more specific advice.
ConnectionAdvice reachabilityAdvice(const WindowsPaths &paths, ConnectionAction whenReachable) {
    return ConnectionAdvice(paths.ipv4() || paths.ipv6() ? whenReachable : ConnectionAction::connectNetwork);
}

} // namespace

WindowsVpnConflict::WindowsVpnConflict(ConnectionAction action, QString name, QString interfaceName, QString address)
    : ConnectionAdvice(action, name, QStringLiteral("WindowsVpnConflict(%1, %2)").arg(connectionActionName(action), name)),
      _interfaceName(std::move(interfaceName)), _address(std::move(address)) {}

WindowsNetworkPath::WindowsNetworkPath(WindowsTunMonitor &monitor, NameResolver &resolver, NetworkQuery &query,
                                       Environment environment)
    : _monitor(monitor), _resolver(resolver), _query(query), _environment(std::move(environment)) {}

// An unset variable reads as empty, which officeCandidates treats as absent.
QString WindowsNetworkPath::processEnvironment(const char *name) { return qEnvironmentVariable(name); }

QCoro::Task<WindowsPaths> WindowsNetworkPath::inspect(QStringList addresses) {
    // The probe addresses go into every query because ipv4() and ipv6() of the snapshot are read
    // after calls that ask for quite different addresses, even none.
    QStringList asked{QLatin1String(kIpv4ProbeAddress), QLatin1String(kIpv6ProbeAddress)};
    asked.append(addresses);
    auto querying = _monitor.pathsReply(distinct(asked));
    const Value reply = co_await querying;
    const Value *routes = reply.is<Value::Map>() ? reply.find("routes") : nullptr;
    // Refuses a reply without a route map at this one place, so that callers do not mistake an
    // unanswered query for a network without routes.
    if (routes == nullptr || !routes->is<Value::Map>()) {
        advise(ConnectionAction::changeNetwork); // the host could not tell the routes
    }
    co_return WindowsPaths::fromReply(reply);
}

// Turns a failed lookup into an empty list: plan then leaves the name out, while the exit
// verifier, calling this after the start, advises officeNetwork.
QCoro::Task<QStringList> WindowsNetworkPath::lookupOffice(QString name) {
    try {
        auto resolving = _resolver.resolve(std::move(name), kOfficeLookupLimit);
        QStringList awaited = co_await resolving;
        co_return awaited;
    } catch (const AppException &) {
        co_return QStringList();
    }
}

// Goes from the most precise name to the least: the dial-up entry, then the product the route
// already carries, then the owner the script finds. The script runs only when the route itself
// names nobody.
QCoro::Task<WindowsVpnConflict> WindowsNetworkPath::conflict(WindowsRoute route, QString address) {
    if (route.kind == u"ras" && !route.ras.isEmpty()) {
        co_return WindowsVpnConflict(ConnectionAction::disconnectNamedVpn, route.ras, route.interfaceName, address);
    }
    if (!route.product.isEmpty()) {
        co_return WindowsVpnConflict(ConnectionAction::disconnectProduct, route.product, route.interfaceName, address);
    }
    ScriptEnvironment environment{{QStringLiteral("TARVO_CONFLICT_ALIAS"), route.interfaceName}};
    auto asking = _query.run(scripts::conflictOwner, std::move(environment));
    const std::optional<QString> owner = co_await asking;
    // A missing owner compares unequal here, so a script without output falls through to the
    // unnamed disconnectVpn.
    if (owner == u"v2rayN") {
        co_return WindowsVpnConflict(ConnectionAction::closeTun, *owner, route.interfaceName, address);
    }
    co_return WindowsVpnConflict(ConnectionAction::disconnectVpn, QString(), route.interfaceName, address);
}

std::vector<NrptRule> WindowsNetworkPath::parseDnsPolicy(const QString &output) {
    const nlohmann::json document = nlohmann::json::parse(output.toStdString(), nullptr, false);
    if (document.is_discarded()) {
        throw FormatException(QStringLiteral("the NRPT policy is not JSON"));
    }
    // A single object is accepted as a list of one through asList; a bare number, text or null is
    // refused, since reading it as "no rules" would hide a broken answer.
    if (!document.is_array() && !document.is_object()) {
        throw FormatException(QStringLiteral("the NRPT policy is not a list"));
    }
    std::vector<NrptRule> rules;
    for (const nlohmann::json &rule : asList(document)) {
        if (rule.is_object()) {
            rules.push_back(NrptRule{texts(rule.value("names", nlohmann::json())),
                                     texts(rule.value("servers", nlohmann::json()))});
        }
    }
    return rules;
}

// No output means no policy. Output that cannot be parsed throws a FormatException, which plan
// does not catch, so planning fails with it.
QCoro::Task<std::vector<NrptRule>> WindowsNetworkPath::windowsDnsPolicy() {
    auto asking = _query.run(scripts::dnsPolicy);
    const std::optional<QString> output = co_await asking;
    if (!output || output->isEmpty()) {
        co_return std::vector<NrptRule>();
    }
    co_return parseDnsPolicy(*output);
}

// Decides whether an address belongs to a local network by its range. The /12 covers 172.16 to
// 172.31 and the /7 covers fc00:: and fd00::; link-local counts as private for IPv6 but not for
// IPv4.
bool WindowsNetworkPath::privateAddress(const QString &text) {
    QHostAddress address;
    switch (ipFamily(text)) {
    case IpFamily::none:
        return false;
    case IpFamily::ipv4:
        address.setAddress(text);
        return address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
               address.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
               address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
    case IpFamily::ipv6:
        address.setAddress(text);
        return address.isInSubnet(QHostAddress(QStringLiteral("fc00::")), 7) ||
               address.isInSubnet(QHostAddress(QStringLiteral("fe80::")), 10);
    }
    return false;
}

QString WindowsNetworkPath::tunAddress(const WindowsPaths &paths) {
    // Our own adapter is left out, so a tunnel still present from an earlier connection does not
    // block its own address.
    QStringList taken;
    for (const Value &adapter : paths.adapters()) {
        if (!ownTunnel(adapter)) {
            taken.append(adapterList(adapter, "addresses"));
        }
    }
    for (const QString &candidate : tunAddressCandidates) {
        const WindowsRoute *route = paths.route(candidate);
        // Routes of prefix 0 or 1 cover nearly everything and say nothing about this network; a
        // foreign /12 or /24 means the range is really in use.
        if (route != nullptr && route->kind != u"tarvo" && route->prefixLength() > 1) {
            continue; // a route more specific than a (half-)default route covers it
        }
        // Compares the first three parts: candidate "a.b.1.1" gives "a.b.1.", and the final dot
        // keeps an adapter at "a.b.10.5" from matching. A whole /24 is kept free although the
        // tunnel takes a /30.
        const QString network = candidate.left(candidate.lastIndexOf(QLatin1Char('.')) + 1);
        if (std::any_of(taken.begin(), taken.end(), [&](const QString &address) { return address.startsWith(network); })) {
            continue;
        }
        return candidate + QStringLiteral("/30");
    }
    advise(ConnectionAction::limitedProxy);
}

// Collects rules in order of priority: the name policy, then the suffixes of foreign adapters,
// then a default from the uplink. addRule keeps the first of equal rules, so policy beats adapter
// settings.
std::vector<WindowsDnsRule> WindowsNetworkPath::dnsRules(const WindowsPaths &paths, const QString &uplink,
                                                         const std::vector<NrptRule> &policy) {
    std::vector<WindowsDnsRule> rules;
    for (const NrptRule &rule : policy) {
        if (rule.servers.isEmpty()) {
            continue;
        }
        const QString &server = rule.servers.first();
        QString interfaceName;
        // An adapter that lists the server itself tells the interface best. Otherwise the route to
        // the server decides, and with no route or one into our own tunnel the uplink is used, so
        // the query does not run back into the tunnel.
        const auto carrier = std::find_if(paths.adapters().begin(), paths.adapters().end(), [&](const Value &adapter) {
            return adapterList(adapter, "dns").contains(server);
        });
        if (carrier != paths.adapters().end()) {
            interfaceName = adapterText(*carrier, "name");
        } else {
            const WindowsRoute *route = paths.route(server);
            interfaceName = route == nullptr || route->interfaceName == u"tarvo" ? uplink : route->interfaceName;
        }
        for (const QString &name : rule.names) {
            // A leading dot marks a whole domain: ".corp.example" covers the names below it, while
            // "host.corp.example" is an exact rule. This must be read before addRule strips the
            // dot.
            addRule(rules, name, server, interfaceName, !name.startsWith(QLatin1Char('.')));
        }
    }
    for (const Value &adapter : paths.adapters()) {
        if (ownTunnel(adapter)) {
            continue;
        }
        const QStringList servers = adapterList(adapter, "dns");
        const QStringList suffixes = adapterList(adapter, "suffixes");
        if (!servers.isEmpty()) {
            for (const QString &suffix : suffixes) {
                addRule(rules, suffix, servers.first(), adapterText(adapter, "name"));
            }
        }
    }
    const auto uplinkAdapter = std::find_if(paths.adapters().begin(), paths.adapters().end(), [&](const Value &adapter) {
        return !ownTunnel(adapter) && adapterText(adapter, "name") == uplink;
    });
    if (uplinkAdapter != paths.adapters().end()) {
        const QStringList servers = adapterList(*uplinkAdapter, "dns");
        // A default rule from the policy takes precedence, and the uplink's server is then not
        // added.
        const bool hasDefault =
            std::any_of(rules.begin(), rules.end(), [](const WindowsDnsRule &rule) { return rule.suffix.isEmpty(); });
        if (!servers.isEmpty() && !hasDefault) {
            addRule(rules, QString(), servers.first(), uplink);
            // addRule may have refused the server, so the last rule is checked before it is
            // marked. As no default existed before, an empty suffix at the end can only be the new
            // one.
            if (!rules.empty() && rules.back().suffix.isEmpty()) {
                rules.back().bootstrapOnly = true;
            }
        }
    }
    // Longest suffix first, so a reader taking the first match gets "a.corp.example" before
    // "corp.example" and the empty default last. The stable sort keeps the priority order among
    // suffixes of equal length.
    std::stable_sort(rules.begin(), rules.end(), [](const WindowsDnsRule &a, const WindowsDnsRule &b) {
        return a.suffix.size() > b.suffix.size();
    });
    return rules;
}

QStringList WindowsNetworkPath::officeCandidates(const std::vector<WindowsDnsRule> &rules) const {
    QStringList candidates;
    const QString domain = _environment("USERDNSDOMAIN");
    const QString logonServer = _environment("LOGONSERVER");
    if (!domain.isEmpty() && !logonServer.isEmpty()) {
        // Windows gives the logon server with leading backslashes: "\\DC1" and the domain
        // "corp.example" make "DC1.corp.example". The copy is needed because remove() changes its
        // string.
        candidates.append(QString(logonServer).remove(QLatin1Char('\\')) + QLatin1Char('.') + domain);
    }
    for (const WindowsDnsRule &rule : rules) {
        // An exact rule names one host that can be looked up; a suffix rule names a domain, which
        // need not have an address.
        if (rule.exact && !rule.suffix.isEmpty()) {
            candidates.append(rule.suffix);
        }
    }
    return distinct(candidates);
}

// Builds the plan from fresh snapshots or throws advice when no node address is usable. attempt
// selects among the usable addresses, so a retry can take another one.
QCoro::Task<WindowsPathPlan> WindowsNetworkPath::plan(QString nodeHost, int attempt, bool tunMode) {
    QStringList candidates;
    if (isIpLiteral(nodeHost)) {
        candidates.append(nodeHost);
    } else {
        // The failure is carried out of the handler in a flag because C++ forbids co_await inside
        // a catch block, and the reachability probe below has to await.
        bool resolved = true;
        try {
            auto resolving = _resolver.resolve(nodeHost, kNodeLookupLimit);
            QStringList resolvedAddresses = co_await resolving;
            candidates = std::move(resolvedAddresses);
        } catch (const AppException &) {
            resolved = false;
        }
        if (!resolved) {
            auto probing = inspect({});
            const WindowsPaths probes = co_await probing;
            throw reachabilityAdvice(probes, ConnectionAction::chooseLine);
        }
    }

    QStringList asked = candidates;
    if (tunMode) {
        // tunAddress later looks up these candidates in the same snapshot, so they must be asked
        // for here.
        asked.append(tunAddressCandidates);
    }
    auto querying = inspect(asked);
    const WindowsPaths paths = co_await querying;

    QStringList usable;
    for (const QString &candidate : candidates) {
        const WindowsRoute *route = paths.route(candidate);
        // An address without an uplink cannot be reached outside a tunnel. Repeated addresses are
        // dropped so that the rotation by attempt does not pick the same one twice in a row.
        if (route != nullptr && !route->uplink.isEmpty() && !usable.contains(candidate)) {
            usable.append(candidate);
        }
    }
    if (usable.isEmpty()) {
        // No address is usable: a foreign VPN that captures one of them is the more helpful cause,
        // so it is looked for before the general advice.
        for (const QString &candidate : candidates) {
            const WindowsRoute *route = paths.route(candidate);
            if (route != nullptr && route->foreignVpn()) {
                const WindowsRoute captured = *route;
                auto naming = conflict(captured, candidate);
                const WindowsVpnConflict named = co_await naming;
                throw named;
            }
        }
        throw reachabilityAdvice(paths, ConnectionAction::changeNetwork);
    }

    WindowsPathPlan plan;
    const auto count = static_cast<int>(usable.size());
    // Wraps in both directions: with 3 addresses, attempt 4 gives index 1 and attempt -1 gives
    // index 2. count is at least 1, since an empty list has thrown above.
    plan.nodeAddress = usable.at(((attempt % count) + count) % count);
    const WindowsRoute *nodeRoute = paths.route(plan.nodeAddress);
    plan.uplink = nodeRoute->uplink;
    plan.source = nodeRoute->source;
    plan.ipv4 = paths.ipv4();
    plan.ipv6 = paths.ipv6();

    const std::vector<NrptRule> policy = co_await windowsDnsPolicy();
    QStringList servers;
    for (const NrptRule &rule : policy) {
        servers.append(rule.servers);
    }
    if (servers.isEmpty()) {
        plan.dnsRules = dnsRules(paths, plan.uplink, policy);
    } else {
        // dnsRules looks up the route to a policy server, which the first snapshot was not asked
        // about. Without servers that snapshot is enough and a query is saved.
        auto queryingServers = inspect(servers);
        const WindowsPaths serverPaths = co_await queryingServers;
        plan.dnsRules = dnsRules(serverPaths, plan.uplink, policy);
    }

    static const QRegularExpression officeForm(QStringLiteral("^[a-z0-9][a-z0-9.-]*\\.[a-z0-9-]+$"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QStringList offices = officeCandidates(plan.dnsRules);
    // Takes the first full host name with a dot, so "dc1.corp.example" fits and "dc1" does not. If
    // it does not resolve, no later candidate is tried and the plan simply holds no office name.
    const auto office = std::find_if(offices.begin(), offices.end(),
                                     [](const QString &name) { return officeForm.match(name).hasMatch(); });
    if (office != offices.end()) {
        auto resolvingOffice = lookupOffice(*office);
        const QStringList addresses = co_await resolvingOffice;
        if (!addresses.isEmpty()) {
            plan.officeNames.emplace_back(*office, addresses);
        }
    }

    QStringList officeAddresses;
    for (const auto &entry : plan.officeNames) {
        officeAddresses.append(entry.second);
    }
    officeAddresses = distinct(officeAddresses).mid(0, kMaxOfficeAddresses);
    if (!officeAddresses.isEmpty()) {
        auto queryingOffices = inspect(officeAddresses);
        const WindowsPaths officePaths = co_await queryingOffices;
        for (const QString &address : officeAddresses) {
            const WindowsRoute *route = officePaths.route(address);
            // Keeps an address that is private or runs through a foreign VPN; a public one on an
            // ordinary route needs no special care. The stored interface name is what the exit
            // verifier compares after the start.
            if (route != nullptr && !route->interfaceName.isEmpty() && route->kind != u"tarvo" &&
                (route->foreignVpn() || privateAddress(address))) {
                plan.officeRoutes.emplace_back(address, route->interfaceName);
            }
        }
    }

    if (tunMode) {
        plan.tunAddress = tunAddress(paths);
    }
    co_return plan;
}

} // namespace tarvo::platforms
