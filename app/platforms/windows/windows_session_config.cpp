/*
 * Patches one sing-box JSON document in place and writes finished configurations to a file that
 * stays held. The base configuration comes first, then the path plan changes its outbounds, TUN
 * inbound, DNS and route sections. Address routes and domain routes draw their outbounds from one
 * shared tag table, so both reach an interface through the same outbound. Rule order matters, so
 * new rules are gathered in separate arrays and inserted near the front at the end.
 */
#include "platforms/windows/windows_session_config.hpp"

#include "services/connection/sing_box_config_builder.hpp"
#include "base/errors/app_exception.hpp"
#include "base/json/json_writer.hpp"
#include "platforms/windows/probe_addresses.hpp"

#include "platforms/files/qt_held_folder.hpp"

#include <map>

namespace tarvo::platforms {
namespace {

using Json = nlohmann::ordered_json;

Json text(const QString &value) { return value.toStdString(); }

// One direct outbound per work-network interface, created on first use.
class OfficeOutbounds {
public:
    explicit OfficeOutbounds(Json &outbounds) : _outbounds(outbounds) {}

    // The number is the table size before the insert: the first interface gets office-0, the
    // second office-1, and asking for the first again returns office-0 without adding an outbound.
    std::string tagFor(const QString &interfaceName) {
        const auto found = _tags.find(interfaceName);
        if (found != _tags.end()) {
            return found->second;
        }
        std::string tag = "office-" + std::to_string(_tags.size());
        _outbounds.push_back({{"type", "direct"}, {"tag", tag}, {"bind_interface", text(interfaceName)}});
        _tags.emplace(interfaceName, tag);
        return tag;
    }

private:
    Json &_outbounds;
    std::map<QString, std::string> _tags;
};

// IPv6 is tested first: without it the answer is ipv4_only, whatever plan.ipv4 says.
std::string dnsStrategy(const WindowsPathPlan &plan) {
    if (!plan.ipv6) {
        return "ipv4_only";
    }
    return plan.ipv4 ? "prefer_ipv4" : "ipv6_only";
}

std::string hostCidr(const QString &address) {
    return address.toStdString() + (address.contains(QLatin1Char(':')) ? "/128" : "/32");
}

// The matcher of a DNS rule with a suffix, shared by its DNS rule and its route rule.
Json withDomainMatcher(const WindowsDnsRule &rule, Json target) {
    Json matcher = {{rule.exact ? "domain" : "domain_suffix", Json::array({text(rule.suffix)})}};
    matcher.update(target);
    return matcher;
}

} // namespace

std::string buildWindowsSessionConfig(const connection::ConnectionPreparation &preparation,
                                      const WindowsPathPlan &plan, const QString &rulesDirectory,
                                      const std::optional<QString> &controlSecret) {
    Json config = connection::SingBoxConfigBuilder().buildJson(
        preparation.apiPort(), preparation.mixedPort(), preparation.profile(), preparation.routeMode(),
        rulesDirectory, preparation.trafficMode(),
        {.clientCountryCode = preparation.clientCountryCode(), .controlSecret = controlSecret});

    Json &outbounds = config["outbounds"];
    // Relies on the base configuration listing the node's outbound first. Binding it to the uplink
    // keeps the connection to the node from being routed back into the TUN.
    outbounds[0]["server"] = text(plan.nodeAddress);
    outbounds[0]["bind_interface"] = text(plan.uplink);

    for (Json &inbound : config["inbounds"]) {
        if (inbound["type"] == "tun") {
            inbound["address"] = Json::array({text(plan.tunAddress), "fdfe:7461:7276::1/126"});
            // Two halves cover each address family. A /1 is more specific than a /0 default route,
            // so it wins without that route being replaced.
            inbound["route_address"] = Json::array({"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"});
        }
    }

    Json &dns = config["dns"];
    Json &route = config["route"];
    for (const WindowsDnsRule &rule : plan.dnsRules) {
        if (!rule.suffix.isEmpty()) {
            // Suffix route rules match names, while TUN traffic arrives with bare addresses; the
            // mapping from earlier DNS answers supplies the name.
            dns["reverse_mapping"] = true;
            break;
        }
    }
    dns["strategy"] = dnsStrategy(plan);

    OfficeOutbounds office(outbounds);
    Json officeRouteRules = Json::array();
    for (const auto &[address, interfaceName] : plan.officeRoutes) {
        officeRouteRules.push_back(
            {{"ip_cidr", Json::array({hostCidr(address)})}, {"outbound", office.tagFor(interfaceName)}});
    }

    Json dnsRules = Json::array();
    Json suffixRouteRules = Json::array();
    for (std::size_t i = 0; i < plan.dnsRules.size(); ++i) {
        const WindowsDnsRule &rule = plan.dnsRules[i];
        // A bootstrap resolver redirects the base configuration's first DNS server and gets no
        // rule of its own. Its index is still used up: if it is entry 0, the next resolver is
        // tagged office-dns-1.
        if (rule.suffix.isEmpty() && rule.bootstrapOnly) {
            Json &directServer = dns["servers"][0];
            directServer["server"] = text(rule.server);
            directServer["bind_interface"] = text(rule.interfaceName);
            continue;
        }
        const std::string tag = "office-dns-" + std::to_string(i);
        dns["servers"].push_back(
            {{"type", "udp"}, {"tag", tag}, {"server", text(rule.server)}, {"bind_interface", text(rule.interfaceName)}});
        if (rule.suffix.isEmpty()) {
            dnsRules.push_back({{"server", tag}});
            // With several resolvers without a suffix, the last one in the plan stays the default.
            route["default_domain_resolver"] = tag;
        } else {
            dnsRules.push_back(withDomainMatcher(rule, {{"server", tag}}));
            suffixRouteRules.push_back(withDomainMatcher(rule, {{"outbound", office.tagFor(rule.interfaceName)}}));
        }
    }
    Json &baseDnsRules = dns["rules"];
    // Placed ahead of the base rules so that those cannot claim a work-network name first.
    baseDnsRules.insert(baseDnsRules.begin(), dnsRules.begin(), dnsRules.end());

    // Right after the DNS hijack: the exit checks always go through the node, then the office rules.
    Json inserted = Json::array();
    inserted.push_back({{"port", 443},
                        {"ip_cidr", Json::array({hostCidr(QLatin1String(kIpv4ProbeAddress)), hostCidr(QLatin1String(kIpv6ProbeAddress))})},
                        {"outbound", "proxy"}});
    inserted.push_back({{"port", 443},
                        {"domain", Json::array({text(connection::ipv4EchoHost()), text(connection::ipv6EchoHost())})},
                        {"outbound", "proxy"}});
    inserted.insert(inserted.end(), officeRouteRules.begin(), officeRouteRules.end());
    inserted.insert(inserted.end(), suffixRouteRules.begin(), suffixRouteRules.end());
    Json &routeRules = route["rules"];
    // Needs at least one base rule, as the first keeps its place. With one office address and one
    // suffix the order is: DNS hijack, probe addresses, echo hosts, office address, suffix,
    // remaining base rules.
    routeRules.insert(routeRules.begin() + 1, inserted.begin(), inserted.end());

    return json::writeCompact(config);
}

files::FileHandle writeCoreConfiguration(const QString &userFolder, const QString &path,
                                         const std::string &text) {
    const std::filesystem::path file = std::filesystem::absolute(files::toPath(path));
    try {
        // The folder handle is dropped on return, while the file handle passes to the caller. A
        // missing folder is an error here and is not created.
        const auto folder = files::HeldFolder::open(files::toPath(userFolder), file.parent_path(),
                                                    files::HeldFolder::Missing::fail);
        files::FileHandle written = folder.createNew(file.filename());
        written.writeAll(text.data(), text.size());
        return written;
    } catch (const files::FileAccessError &error) {
        throw StateException(QStringLiteral("cannot write the core configuration ") + path + QStringLiteral(": ") +
                             QString::fromStdString(error.what()));
    }
}

} // namespace tarvo::platforms
