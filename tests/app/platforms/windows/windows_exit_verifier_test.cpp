/*
 * Checks how the exit of a connection is verified, from scripted answers up to a real fetch
 * through a child process. The scripted tests set routes, proxy texts and echo answers on the
 * fixture, then run one verification; a normal return means verified, and a thrown
 * ConnectionAdvice carries the action under test. All of that state is read during the
 * verification, so it has to be in place before the call. Further tests take the proxy script, the
 * answer parser, the target list and the fetcher one at a time, and the last joins them over
 * loopback HTTPS.
 */
#include "fixture_network.hpp"
#include "base/http/curl_http_client.hpp"
#include "loopback_servers.hpp"
#include "sample_plans.hpp"
#include "scoped_environment.hpp"
#include "platforms/linux/proxy_settings_file_registry.hpp"
#include "platforms/linux/stand_in_network_query.hpp"
#include "services/connection/sing_box_config_builder.hpp"
#include "platforms/windows/windows_exit_verifier.hpp"
#include "platforms/windows/windows_path_services.hpp"
#include "platforms/windows/windows_session_config.hpp"
#include "platforms/windows/windows_session_ports.hpp"
#include "platforms/windows/windows_system_proxy.hpp"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using channel::Value;
using connection::ConnectionPreparation;
using connection::ConnectionRouteMode;
using connection::ConnectionTrafficMode;
using namespace fixture;

// The same number is written out in kLocal and in the JSON tables below. The verifier tells its
// own proxy from others by it, so a change here has to reach all of them.
constexpr int kMixedPort = 20809;
// Doubles as a lookup key: the scripted fetch finds an answer by exact text, so this must be
// spelled just as the verifier spells its own proxy.
const QString kLocal = QStringLiteral("PROXY 127.0.0.1:20809");
const QString kExit = QStringLiteral("198.51.100.77");

// Each family has an address literal and a name. The literals are also keys in the fixture's
// routing table, so a case can steer their path; the names get no route entry in these tests.
const std::vector<EchoTarget> kTargets = {
    {IpFamily::ipv4, QStringLiteral("1.1.1.1"), QStringLiteral("/cdn-cgi/trace")},
    {IpFamily::ipv4, QStringLiteral("ipv4.echo.test"), QStringLiteral("/")},
    {IpFamily::ipv6, QStringLiteral("2606:4700:4700::1111"), QStringLiteral("/cdn-cgi/trace")},
    {IpFamily::ipv6, QStringLiteral("ipv6.echo.test"), QStringLiteral("/")},
};

ConnectionPreparation preparation(ConnectionTrafficMode mode, node::NodeProfileUpdate exit = {}) {
    node::NodeConnection connection;
    connection.host = QStringLiteral("203.0.113.7");
    connection.port = 443;
    connection.protocol = QStringLiteral("vless");
    connection.uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    const node::NodeProfile profile = node::NodeProfile(connection).copyWith(exit);
    return ConnectionPreparation(QStringLiteral("/tmp/c.json"), QStringLiteral("/tmp/core"), QStringLiteral("/tmp/l.log"),
                                 kMixedPort, kMixedPort + 1, profile, ConnectionRouteMode::smart, mode, std::nullopt,
                                 std::nullopt);
}

// The echo services as the verifier's fetch sees them: one answer per (host, proxy text); any
// fetch without an answer gives no sample.
class ExitVerifierTest : public NetworkFixtureTest {
public: // the case tables script the echoes through the fixture
    // Gives the IPv4 probe address and the node an ordinary uplink, and leaves the IPv6 probe
    // address without a route. One test calls this again between its cases to undo route changes.
    void SetUp() override {
        NetworkFixtureTest::SetUp();
        network.routes["1.1.1.1"] = uplinkRoute();
        network.routes["203.0.113.7"] = uplinkRoute();
    }
    // Passing no exit stores an entry without a sample, which the fetch treats like no entry at
    // all. A second call for the same host and proxy replaces the first.
    void echo(const char *host, const QString &proxy, std::optional<QString> exit,
              std::optional<QString> remote = std::nullopt) {
        samples[{QString::fromUtf8(host), proxy}] =
            exit ? std::optional<WindowsExitSample>(WindowsExitSample{*exit, remote}) : std::nullopt;
    }
    void proxies(const char *json) { scriptPowerShell(json); }
    // Only ConnectionAdvice is turned into a value. Any other exception passes through and fails
    // the test, so a parsing fault cannot be mistaken for a verdict.
    ConnectionAction adviceOf(ConnectionPreparation prep, WindowsPathPlan plan = tarvo::testing::ordinaryPlan()) {
        try {
            await(verifier.verify(std::move(prep), std::move(plan)));
        } catch (const ConnectionAdvice &advice) {
            return advice.action();
        }
        return ConnectionAction::reconnecting; // stands for "verified" in the tables below
    }

    std::map<std::pair<QString, QString>, std::optional<WindowsExitSample>> samples;
    std::vector<std::pair<QString, QString>> fetched;
    // Only the script output and the fetch are scripted: effectiveProxies itself runs, so these
    // tests also cover its parsing. The lambdas read the fixture when called, which lets each case
    // change the answers without building a new verifier.
    WindowsExitVerifier verifier{
        path, clock, [this](QStringList urls) { return effectiveProxies(query, std::move(urls)); },
        [this](QUrl url, QString proxy) -> QCoro::Task<std::optional<WindowsExitSample>> {
            fetched.emplace_back(url.host(), proxy);
            // QUrl::host() gives an IPv6 literal without its brackets, so the key equals the host
            // as it is written in kTargets.
            const auto found = samples.find({url.host(), proxy});
            std::optional<WindowsExitSample> sample = found == samples.end() ? std::nullopt : found->second;
            co_return sample;
        },
        kTargets};
};

// Borrowed as a marker for a normal return. It works only while the verifier does not advise
// reconnecting itself, as the tables could not tell the two apart.
constexpr ConnectionAction kVerified = ConnectionAction::reconnecting;

// In this mode the proxy Windows would pick for each target decides the advice. Where that proxy
// is our mixed port, the echo's answer has the last word.
TEST_F(ExitVerifierTest, SystemProxyMode) {
    struct Case {
        const char *name;
        // What the PowerShell script would print: a JSON object from target host to proxy text. An
        // empty string stands for a script that printed nothing.
        const char *proxies;
        std::function<void(ExitVerifierTest &)> echoes;
        ConnectionAction expected;
    };
    const Case cases[] = {
        {"the local proxy carries the trace", R"({"1.1.1.1":"PROXY 127.0.0.1:20809","ipv4.echo.test":"PROXY 127.0.0.1:20809"})",
         [](ExitVerifierTest &t) { t.echo("1.1.1.1", kLocal, kExit); }, kVerified},
        {"Windows bypasses the proxy for 1.1.1.1: the echo host decides",
         R"({"1.1.1.1":"DIRECT","ipv4.echo.test":"PROXY 127.0.0.1:20809"})",
         [](ExitVerifierTest &t) { t.echo("ipv4.echo.test", kLocal, kExit); }, kVerified},
        {"every target direct", R"({"1.1.1.1":"DIRECT","ipv4.echo.test":"DIRECT"})", [](ExitVerifierTest &) {},
         ConnectionAction::checkProxySettings},
        {"another local proxy program", R"({"1.1.1.1":"PROXY 127.0.0.1:7890"})", [](ExitVerifierTest &) {},
         ConnectionAction::releaseSystemProxy},
        {"a company proxy", R"({"1.1.1.1":"PROXY proxy.corp:8080"})", [](ExitVerifierTest &) {},
         ConnectionAction::companyProxy},
        // An authority without its port: the proxy listens on its scheme's default port.
        {"a local proxy program on the default port", R"({"1.1.1.1":"PROXY 127.0.0.1"})", [](ExitVerifierTest &) {},
         ConnectionAction::releaseSystemProxy},
        {"a local IPv6 proxy program on the default port", R"({"1.1.1.1":"PROXY [::1]"})", [](ExitVerifierTest &) {},
         ConnectionAction::releaseSystemProxy},
        {"a local IPv6 proxy program", R"({"1.1.1.1":"PROXY [::1]:80"})", [](ExitVerifierTest &) {},
         ConnectionAction::releaseSystemProxy},
        {"a company proxy on the default port", R"({"1.1.1.1":"PROXY proxy.corp"})", [](ExitVerifierTest &) {},
         ConnectionAction::companyProxy},
        {"the script gave nothing", "", [](ExitVerifierTest &) {}, ConnectionAction::changeNetwork},
        {"the IPv4 echo answers an IPv6 address", R"({"1.1.1.1":"PROXY 127.0.0.1:20809","ipv4.echo.test":"PROXY 127.0.0.1:20809"})",
         [](ExitVerifierTest &t) { t.echo("1.1.1.1", kLocal, QStringLiteral("2001:db8::5")); }, ConnectionAction::chooseLine},
    };
    for (const Case &c : cases) {
        // Answers left from an earlier case could verify a later one that is meant to fail.
        samples.clear();
        proxies(c.proxies);
        c.echoes(*this);
        EXPECT_EQ(adviceOf(preparation(ConnectionTrafficMode::systemProxy)), c.expected) << c.name;
    }
}

TEST_F(ExitVerifierTest, AKnownExitThatChangedLatelyIsNotTrusted) {
    // Taken from the fixture's clock, the one the verifier was given, so the ages do not depend on
    // the real time.
    const Instant now = clock.now();
    struct Case {
        Duration age;
        ConnectionTrafficMode mode;
        ConnectionAction expected;
    };
    const Case cases[] = {
        {2h, ConnectionTrafficMode::systemProxy, ConnectionAction::chooseLine},
        {2h, ConnectionTrafficMode::tun, ConnectionAction::limitedProxy},
        {48h, ConnectionTrafficMode::systemProxy, kVerified},
    };
    // Needed for the tun case. With a plain uplink route here, the route check could give
    // limitedProxy by itself, and the case would pass without reaching the exit comparison.
    network.routes["1.1.1.1"] = map({{"interface", "tarvo"}, {"kind", "tarvo"}, {"uplink", "Ethernet"}});
    for (const Case &c : cases) {
        samples.clear();
        proxies(R"({"1.1.1.1":"PROXY 127.0.0.1:20809","ipv4.echo.test":"PROXY 127.0.0.1:20809"})");
        // Both IPv4 targets answer by both ways and agree, so the recorded exit is the one thing
        // left that can spoil the result.
        for (const char *host : {"1.1.1.1", "ipv4.echo.test"}) {
            echo(host, kLocal, kExit);
            echo(host, QStringLiteral("DIRECT"), kExit, QStringLiteral("1.1.1.1"));
        }
        // The address differs from kExit in the last number, 1 against 77, and the country is
        // marked verified. Only the age varies between the cases.
        node::NodeProfileUpdate record;
        record.exitIp = QStringLiteral("198.51.100.1");
        record.exitCountryVerified = true;
        record.exitRegionUpdatedAt = now - c.age;
        EXPECT_EQ(adviceOf(preparation(c.mode, record)), c.expected);
    }
}

// With the tunnel up, direct traffic has to leave by the same exit as traffic through the mixed
// port. The cases break this in turn through the system's proxy and through the route of the probe
// address.
TEST_F(ExitVerifierTest, TunMode) {
    const QString direct = QStringLiteral("DIRECT");
    // The probe address leaves through our own adapter, with Ethernet as the uplink beneath it.
    // This is the route a working tunnel shows.
    const Value ownTunnel = map({{"interface", "tarvo"}, {"kind", "tarvo"}, {"uplink", "Ethernet"}});
    struct Case {
        const char *name;
        // Route the host reports for 1.1.1.1. It is replaced in every case, so none inherits the
        // route of the one before.
        Value probeRoute;
        const char *proxies;
        std::function<void(ExitVerifierTest &)> echoes;
        ConnectionAction expected;
    };
    const Case cases[] = {
        {"direct and proxied traffic agree", ownTunnel, R"({"1.1.1.1":"DIRECT","ipv4.echo.test":"DIRECT"})",
         [&](ExitVerifierTest &t) {
             t.echo("1.1.1.1", kLocal, kExit);
             t.echo("1.1.1.1", direct, kExit, QStringLiteral("1.1.1.1"));
         },
         kVerified},
        {"the system's proxy leads elsewhere", ownTunnel,
         R"({"1.1.1.1":"PROXY proxy.corp:8080","ipv4.echo.test":"PROXY proxy.corp:8080"})",
         [&](ExitVerifierTest &t) {
             for (const char *host : {"1.1.1.1", "ipv4.echo.test"}) {
                 t.echo(host, kLocal, kExit);
                 t.echo(host, direct, kExit, QStringLiteral("1.1.1.1"));
                 t.echo(host, QStringLiteral("PROXY proxy.corp:8080"), QStringLiteral("192.0.2.1"));
             }
         },
         ConnectionAction::companyProxy},
        {"the probe address does not go through our adapter", uplinkRoute(),
         R"({"1.1.1.1":"DIRECT","ipv4.echo.test":"DIRECT"})", [](ExitVerifierTest &) {}, ConnectionAction::limitedProxy},
        {"another VPN holds the probe address", map({{"interface", "wg0"}, {"kind", "tunnel"}, {"product", "WireGuard"}}),
         R"({"1.1.1.1":"DIRECT","ipv4.echo.test":"DIRECT"})", [](ExitVerifierTest &) {},
         ConnectionAction::disconnectProduct},
        {"a more specific route keeps the trace away; the echo name cannot tell", uplinkRoute("Ethernet", "", 8),
         R"({"1.1.1.1":"DIRECT","ipv4.echo.test":"DIRECT"})",
         [&](ExitVerifierTest &t) {
             t.echo("ipv4.echo.test", kLocal, kExit);
             t.echo("ipv4.echo.test", direct, kExit);
         },
         ConnectionAction::limitedProxy},
    };
    for (const Case &c : cases) {
        samples.clear();
        network.routes["1.1.1.1"] = c.probeRoute;
        proxies(c.proxies);
        c.echoes(*this);
        WindowsPathPlan plan = tarvo::testing::ordinaryPlan();
        EXPECT_EQ(adviceOf(preparation(ConnectionTrafficMode::tun), plan), c.expected) << c.name;
    }
}

// The plan holds what was decided before the connection, and the verifier asks the network again.
// Each case changes the plan or the network; the IPv4 echo keeps answering well, so a refusal
// comes from the difference.
TEST_F(ExitVerifierTest, ThePlannedPathMustStillHold) {
    struct Case {
        const char *name;
        // Gets both sides, the live network through the fixture and the plan, because a mismatch
        // can be made from either.
        std::function<void(ExitVerifierTest &, WindowsPathPlan &)> change;
        ConnectionAction expected;
    };
    const Case cases[] = {
        {"the node moved to another uplink",
         [](ExitVerifierTest &t, WindowsPathPlan &) { t.network.routes["203.0.113.7"] = uplinkRoute("Wi-Fi", "10.0.0.5"); },
         ConnectionAction::changeNetwork},
        {"IPv6 appeared", [](ExitVerifierTest &t, WindowsPathPlan &) {
             // The plan was made for IPv4 alone. A route to the IPv6 probe address means traffic
             // of that family now has a way out which the plan does not cover.
             t.network.routes["2606:4700:4700::1111"] = uplinkRoute();
         }, ConnectionAction::changeNetwork},
        {"no family was planned", [](ExitVerifierTest &, WindowsPathPlan &plan) { plan.ipv4 = false; },
         ConnectionAction::changeNetwork},
        {"the IPv6 family fails while IPv4 succeeds", [](ExitVerifierTest &t, WindowsPathPlan &plan) {
             // Plan and network agree on IPv6 here, so the path check passes. No IPv6 target has
             // an answer, and a planned family that fails is not made up for by the other one.
             plan.ipv6 = true;
             t.network.routes["2606:4700:4700::1111"] = uplinkRoute();
         }, ConnectionAction::chooseLine},
        {"an office route moved", [](ExitVerifierTest &t, WindowsPathPlan &plan) {
             plan.officeRoutes = {{QStringLiteral("10.20.0.10"), QStringLiteral("Corp VPN")}};
             t.network.routes["10.20.0.10"] = uplinkRoute();
         }, ConnectionAction::officeNetwork},
        {"an office name no longer resolves", [](ExitVerifierTest &, WindowsPathPlan &plan) {
             // The resolver was emptied before the case, so the planned name has no address to
             // compare with.
             plan.officeNames = {{QStringLiteral("dc01.corp.example"), {QStringLiteral("10.20.0.10")}}};
         }, ConnectionAction::officeNetwork},
        {"office route and name still hold", [](ExitVerifierTest &t, WindowsPathPlan &plan) {
             plan.officeRoutes = {{QStringLiteral("10.20.0.10"), QStringLiteral("Corp VPN")}};
             plan.officeNames = {{QStringLiteral("dc01.corp.example"), {QStringLiteral("10.20.0.10")}}};
             t.network.routes["10.20.0.10"] = map({{"interface", "Corp VPN"}, {"kind", "ras"}});
             t.resolver.names[QStringLiteral("dc01.corp.example")] = {QStringLiteral("10.20.0.10")};
         }, kVerified},
    };
    for (const Case &c : cases) {
        // Called by hand because the cases share one fixture. It puts back the node's route, which
        // the first case moves to Wi-Fi.
        SetUp();
        // SetUp writes only the two IPv4 routes above, so the IPv6 route that some cases add has
        // to be taken out here. Otherwise the next case would fail because of it.
        network.routes.erase("2606:4700:4700::1111");
        resolver.names.clear();
        samples.clear();
        // The IPv6 targets already name our port, so the case with a planned IPv6 family fails for
        // want of an echo answer and not because of the proxy settings.
        proxies(R"({"1.1.1.1":"PROXY 127.0.0.1:20809","2606:4700:4700::1111":"PROXY 127.0.0.1:20809",)"
                R"("ipv6.echo.test":"PROXY 127.0.0.1:20809"})");
        echo("1.1.1.1", kLocal, kExit);
        WindowsPathPlan plan = tarvo::testing::ordinaryPlan();
        // Runs after the baseline is set, so that it overrides it, and before verification reads
        // the network.
        c.change(*this, plan);
        EXPECT_EQ(adviceOf(preparation(ConnectionTrafficMode::systemProxy), plan), c.expected) << c.name;
    }
}

// The URLs travel as data in an environment variable, so the script text need not contain them.
// Its output comes back as a map from host to proxy text, with IPv6 hosts unbracketed.
TEST_F(ExitVerifierTest, EffectiveProxiesScriptGetsTheHostsInItsEnvironment) {
    proxies(R"({"1.1.1.1":"DIRECT","2606:4700:4700::1111":"PROXY 127.0.0.1:1"})");
    const std::map<QString, QString> found = await(effectiveProxies(
        query, {QStringLiteral("https://1.1.1.1/cdn-cgi/trace"), QStringLiteral("https://[2606:4700:4700::1111]/cdn-cgi/trace")}));
    EXPECT_EQ(found, (std::map<QString, QString>{{"1.1.1.1", "DIRECT"}, {"2606:4700:4700::1111", "PROXY 127.0.0.1:1"}}));
    // Both URLs are answered by one PowerShell run.
    ASSERT_EQ(runner.runs().size(), 1u);
    // The whole string is compared, which also fixes the key order and the compact JSON. Keys are
    // bare hosts, while the URL keeps the brackets an IPv6 literal needs.
    EXPECT_EQ(runner.runs()[0].environment,
              (std::vector<std::pair<QString, QString>>{
                  {"TARVO_ECHO_URLS",
                   R"({"1.1.1.1":"https://1.1.1.1/cdn-cgi/trace","2606:4700:4700::1111":"https://[2606:4700:4700::1111]/cdn-cgi/trace"})"}}));
    // Valid JSON of the wrong shape is an error, unlike the failed run below, which gives an empty
    // map.
    proxies(R"(["DIRECT"])");
    EXPECT_THROW(await(effectiveProxies(query, {QStringLiteral("https://1.1.1.1/")})), FormatException);
    ProcessResult failed;
    failed.exitCode = 1;
    runner.scriptRun(kPowerShell, failed);
    EXPECT_TRUE(await(effectiveProxies(query, {QStringLiteral("https://1.1.1.1/")})).empty());
}

// The path selects the format: the trace path is read line by line for an ip= entry, while for any
// other path here the whole body is the address.
TEST(EchoAnswer, OnlyAPublicAddressCounts) {
    // Loopback, link-local, multicast and unspecified addresses are refused, and so is loopback
    // mapped into IPv6. Line ends may be LF or CRLF, and plain blanks around the address are
    // dropped. The bytes C2 A0 are a no-break space in UTF-8 and are not dropped, so that body is
    // refused although it looks like an address.
    const std::tuple<const char *, QByteArray, std::optional<QString>> cases[] = {
        {"/cdn-cgi/trace", "fl=1\nh=1.1.1.1\nip=198.51.100.77\nts=1\n", QStringLiteral("198.51.100.77")},
        {"/cdn-cgi/trace", "fl=1\r\nip=2001:db8::7\r\n", QStringLiteral("2001:db8::7")},
        {"/cdn-cgi/trace", "fl=1\nh=1.1.1.1\n", std::nullopt},
        {"/cdn-cgi/trace", "ip=127.0.0.1\n", std::nullopt},
        {"/", " 198.51.100.77\n", QStringLiteral("198.51.100.77")},
        {"/", "fe80::1", std::nullopt},
        {"/", "224.0.0.1", std::nullopt},
        {"/", "::ffff:127.0.0.1", std::nullopt},
        {"/", "0.0.0.0", std::nullopt},
        {"/cdn-cgi/trace", "ip=::\n", std::nullopt},
        {"/", "not an address", std::nullopt},
        {"/", "198.51.100.77\xc2\xa0", std::nullopt},
    };
    for (const auto &[path, body, expected] : cases) {
        EXPECT_EQ(readEchoAnswer(QString::fromLatin1(path), body), expected) << body.toStdString();
    }
}

TEST(DefaultEchoTargets, ADevelopmentRunAsksOnlyItsOwnEchoServiceWhenOneIsNamed) {
    // The list is built while the scoped variable is still alive, so each call sees its own
    // setting.
    const auto targetsWith = [](const char *setting) {
        const plugins::test::ScopedEnvironment url("TARVO_DEV_ECHO_URL", setting);
        return defaultEchoTargets();
    };
    // An empty setting counts as none. The order is also fixed: the IPv4 pair comes first, and in
    // each pair the echo name follows the literal.
    const std::vector<EchoTarget> builtIn = targetsWith("");
    ASSERT_EQ(builtIn.size(), 4U);
    EXPECT_EQ(builtIn[1].host, connection::ipv4EchoHost());
    EXPECT_EQ(builtIn[3].host, connection::ipv6EchoHost());
    // Plain HTTP, a URL without a host, free text and blanks all fall back to the four built-in
    // targets instead of failing.
    for (const char *unusable : {"http://127.0.0.1:8080/", "https:///", "not a url", "   "}) {
        EXPECT_EQ(targetsWith(unusable).size(), 4U) << unusable;
    }

    // The blanks around the URL are deliberate: they are trimmed before it is read.
    const std::vector<EchoTarget> dev = targetsWith(" https://127.0.0.1:24440/echo ");
#ifdef TARVO_DEV_BUILD
    // The named service replaces the built-in list rather than adding to it. One URL serves both
    // families by getting /ipv4 or /ipv6 appended to its path.
    ASSERT_EQ(dev.size(), 2U);
    EXPECT_EQ(dev[0].family, IpFamily::ipv4);
    EXPECT_EQ(dev[0].url(), QUrl(QStringLiteral("https://127.0.0.1:24440/echo/ipv4")));
    EXPECT_EQ(dev[1].family, IpFamily::ipv6);
    EXPECT_EQ(dev[1].url(), QUrl(QStringLiteral("https://127.0.0.1:24440/echo/ipv6")));
    // A path that already ends in a slash does not get a second one, and the brackets of an IPv6
    // host survive.
    EXPECT_EQ(targetsWith("https://[::1]:24441/")[1].url(), QUrl(QStringLiteral("https://[::1]:24441/ipv6")));
#else
    // Outside a development build the variable has no effect.
    EXPECT_EQ(dev.size(), 4U);
#endif
}

#ifdef TARVO_DEV_BUILD // the HTTPS echo services below need their certificate trusted
// The real fetch against a loopback HTTPS echo service through a proxy that tunnels CONNECT, as
// the core's mixed port does.
class EchoFetcherTest : public tarvo::testing::QtAppTest {};

TEST_F(EchoFetcherTest, FetchesThroughTheProxyAndRefusesOversizedAnswers) {
    const auto certificate = tarvo::testing::TestCertificate::create();
    ASSERT_TRUE(certificate) << "openssl is needed for the HTTPS echo service";
    tarvo::testing::LoopbackHttpServer echoServer(
        [](QTcpSocket &socket, const tarvo::testing::ReceivedRequest &request) {
            if (request.path == "/big") {
                tarvo::testing::LoopbackHttpServer::respond(socket, 200, QByteArray(5000, 'a'));
            } else if (request.path == "/gone") {
                tarvo::testing::LoopbackHttpServer::respond(socket, 204, {});
            } else {
                tarvo::testing::LoopbackHttpServer::respond(socket, 200, "fl=1\nip=198.51.100.77\n");
            }
        },
        certificate->certificate, certificate->key);
    ASSERT_TRUE(echoServer.isListening());
    tarvo::testing::LoopbackTunnelProxy tunnel;
    ASSERT_TRUE(tunnel.isListening());

    http::HttpClientSettings settings;
    // The test certificate is known to no system store. Without this the TLS handshake would fail
    // and every fetch would come back empty.
    settings.extraCaFile = certificate->certificateFile;
    http::CurlHttpClientFactory clients(settings);
    EchoFetcher fetch(clients);
    const auto url = [&](const char *path) {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(echoServer.port()).arg(QLatin1String(path)));
    };
    // The same notation the Windows proxy lookup gives, so the fetcher is tested with the text it
    // gets in use.
    const QString viaProxy = QStringLiteral("PROXY 127.0.0.1:%1").arg(tunnel.port());

    const auto sample = await(fetch(url("/cdn-cgi/trace"), viaProxy));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->exitAddress, QStringLiteral("198.51.100.77"));
    // The CONNECT line shows that the fetch really went through the proxy; the address in the
    // answer would be the same either way.
    ASSERT_EQ(tunnel.requestLines().size(), 1u);
    EXPECT_TRUE(tunnel.requestLines()[0].startsWith("CONNECT 127.0.0.1:"));
    EXPECT_EQ(echoServer.requests().back().headers.contains({"cache-control", "no-cache"}), true);

    // The remote address is the peer of the connection, here the echo server itself. The tunnel's
    // count staying at one shows that DIRECT went around it.
    const auto directly = await(fetch(url("/cdn-cgi/trace"), QStringLiteral("DIRECT")));
    ASSERT_TRUE(directly);
    EXPECT_EQ(directly->remoteAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(tunnel.requestLines().size(), 1u);

    // An oversized body, a 204 and a proxy that cannot be reached all end as an empty sample, not
    // as an exception.
    EXPECT_FALSE(await(fetch(url("/big"), viaProxy)));
    EXPECT_FALSE(await(fetch(url("/gone"), viaProxy)));
    EXPECT_FALSE(await(fetch(url("/cdn-cgi/trace"), QStringLiteral("PROXY 127.0.0.1:1"))));
}

// The stand-in core as the backend starts it: the session configuration written for the
// preparation and plan, the ports reserved and released right before the start.
class StandInCore {
public:
    // The steps depend on their order: ports are chosen first, the configuration is written with
    // them, and the process starts on the finished file.
    StandInCore(const ConnectionPreparation &wanted, const WindowsPathPlan &plan, const QString &folder)
        : _preparation(reserved(wanted)) {
        QFile file(folder + QStringLiteral("/sing-box-config.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(
            buildWindowsSessionConfig(_preparation, plan, folder + QStringLiteral("/rules"), QStringLiteral("s3cret"))));
        // Closing writes out what is still buffered. The child opens the file by name and could
        // otherwise read part of it.
        file.close();
        // Connected before the start, so no early output is lost; started() depends on seeing one
        // particular line.
        QObject::connect(&_process, &QProcess::readyReadStandardError,
                         [this] { _output += QString::fromUtf8(_process.readAllStandardError()); });
        _process.start(QStringLiteral(TARVO_STAND_IN_CORE), {QStringLiteral("run"), QStringLiteral("-c"), file.fileName()});
    }
    // The stderr handler appends to _output, which is destroyed before _process. Ending the
    // process here means it runs only while both still exist.
    ~StandInCore() { stop(); }
    StandInCore(const StandInCore &) = delete;
    StandInCore &operator=(const StandInCore &) = delete;

    // Output arrives through the event loop, so a caller has to keep the loop turning while it
    // waits for this.
    [[nodiscard]] bool started() const { return _output.contains(QLatin1String("stand-in core started")); }
    // May be called twice, as the test and the destructor both do; the second call finds no
    // running process.
    void stop() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    [[nodiscard]] const ConnectionPreparation &preparation() const { return _preparation; }
    [[nodiscard]] const QString &output() const { return _output; }

private:
    // Static because it runs in the initializer list, before the other members exist. Asking for 0
    // and 0 lets free ports be chosen, and they are released so that the core can bind them.
    static ConnectionPreparation reserved(const ConnectionPreparation &wanted) {
        WindowsSessionPorts ports = WindowsSessionPorts::reserve(0, 0);
        const ConnectionPreparation chosen = wanted.withPorts(ports.mixedPort(), ports.apiPort());
        ports.release();
        return chosen;
    }

    ConnectionPreparation _preparation;
    QProcess _process;
    QString _output;
};

// The whole check on Linux with the backend's path services: the system proxy set through the
// stand-in settings file, the stand-in scripts reading it back, and the real fetch through the
// stand-in core's mixed port to a loopback HTTPS echo service.
class ExitVerifierEndToEndTest : public NetworkFixtureTest {};

TEST_F(ExitVerifierEndToEndTest, VerifiesThroughTheStandInCoreThatTheSystemProxyNames) {
    const auto certificate = tarvo::testing::TestCertificate::create();
    ASSERT_TRUE(certificate) << "openssl is needed for the HTTPS echo service";
    // The server's handler holds this by reference, so the test can change what the echo says
    // between verifications.
    QByteArray answer = "fl=1\nip=198.51.100.77\n";
    tarvo::testing::LoopbackHttpServer echoServer(
        [&answer](QTcpSocket &socket, const tarvo::testing::ReceivedRequest &) {
            tarvo::testing::LoopbackHttpServer::respond(socket, 200, answer);
        },
        certificate->certificate, certificate->key);
    ASSERT_TRUE(echoServer.isListening());

    QTemporaryDir folder;
    // One file stands for the Windows proxy settings. The registry writes it and the network query
    // reads it, which is how enabling the proxy becomes visible to the verifier.
    const std::filesystem::path settings = (folder.path() + QStringLiteral("/proxy-settings.json")).toStdString();
    http::HttpClientSettings clientSettings;
    clientSettings.extraCaFile = certificate->certificateFile;
    http::CurlHttpClientFactory clients(clientSettings);
    const std::vector<EchoTarget> targets = {
        {IpFamily::ipv4, QStringLiteral("127.0.0.1"), QStringLiteral("/cdn-cgi/trace"), echoServer.port()}};
    WindowsPathServices services(pair.app(), std::make_unique<ProxySettingsFileRegistry>(settings),
                                 std::make_unique<StandInNetworkQuery>(settings), clients, clock, targets);
    // The path check still asks the fixture's network, so the probe address and the node need
    // routes although the echo target is on loopback.
    network.routes["1.1.1.1"] = uplinkRoute();
    network.routes["203.0.113.7"] = uplinkRoute();

    StandInCore core(preparation(ConnectionTrafficMode::systemProxy), tarvo::testing::ordinaryPlan(), folder.path());
    ASSERT_TRUE(spinUntil([&core] { return core.started(); })) << core.output().toStdString();
    const auto adviceOf = [&] {
        try {
            await(services.exitVerifier().verify(core.preparation(), tarvo::testing::ordinaryPlan()), 20s);
        } catch (const ConnectionAdvice &advice) {
            return advice.action();
        }
        return kVerified;
    };
    // Before the system proxy points at the core, Windows would send nothing through it.
    EXPECT_EQ(adviceOf(), ConnectionAction::checkProxySettings);
    // The services run on the fixture's clock, which moves only when it is told to. Without this
    // the timed waits of the proxy steps would not run out.
    const auto passTime = [this] { clock.advance(50ms); };
    // The settings in place are captured before the next call replaces them.
    await(services.systemProxy().captureAndPersist(), 10s, passTime);
    // Takes the port from the core's preparation, because the core listens on the reserved port
    // and not on kMixedPort.
    await(services.systemProxy().enableLocalHttpProxy(core.preparation().mixedPort()), 10s, passTime);
    EXPECT_GE(proxyNotices, 1);
    EXPECT_EQ(adviceOf(), kVerified);
    const qsizetype fetched = echoServer.requests().size();
    EXPECT_GE(fetched, 1);

    // An echo that sees a loopback address proves nothing.
    answer = "fl=1\nip=127.0.0.1\n";
    EXPECT_EQ(adviceOf(), ConnectionAction::chooseLine);

    // Without the core behind the mixed port nothing reaches the echo service.
    answer = "fl=1\nip=198.51.100.77\n";
    core.stop();
    EXPECT_EQ(adviceOf(), ConnectionAction::chooseLine);
    // The one extra request is the loopback answer above. The verification after the core stopped
    // added none, so it did not go around the dead proxy.
    EXPECT_EQ(echoServer.requests().size(), fetched + 1);
}

#endif

} // namespace
} // namespace tarvo::platforms
