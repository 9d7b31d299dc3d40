// The path services as the factory builds them on Linux: the system proxy goes to the proxy
// settings file at the place the Linux host restores it from, and the stand-in network scripts
// read Windows' effective proxy back from that file; no Windows tool is run.

#include "fixture_network.hpp"
#include "platforms/folders/app_folders.hpp"
#include "base/http/curl_http_client.hpp"
#include "platforms/factories/platform_factories.hpp"
#include "loopback_road.hpp"
#include "scoped_environment.hpp"

#include "tarvo/host/proxy_settings_file.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using namespace fixture;

class PathServicesFactoryTest : public NetworkFixtureTest {};

TEST_F(PathServicesFactoryTest, OnLinuxTheSystemProxyLivesInTheHostsSettingsFile) {
    QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    const plugins::test::ScopedEnvironment xdg("XDG_DATA_HOME", dataHome.path().toStdString());
    http::CurlHttpClientFactory clients;
    const std::unique_ptr<WindowsPathServices> services = createPathServices(pair.app(), runner, clients, clock);

    const auto passTime = [this] { clock.advance(50ms); };
    await(services->systemProxy().captureAndPersist(), 10s, passTime);
    await(services->systemProxy().enableLocalHttpProxy(20811), 10s, passTime);

    host::ProxySettingsFile file(host::ProxySettingsFile::DefaultPath());
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.Get(host::kInternetSettingsKey, "ProxyServer"), (host::RegistryValue{"REG_SZ", "127.0.0.1:20811"}));
    EXPECT_TRUE(file.HasKey(host::kProxyRecoveryKey));
    EXPECT_GE(proxyNotices, 1);

    const QStringList urls{QStringLiteral("https://1.1.1.1/cdn-cgi/trace")};
    const auto proxies = await(effectiveProxies(services->networkQuery(), urls));
    EXPECT_EQ(proxies, (std::map<QString, QString>{{QStringLiteral("1.1.1.1"), QStringLiteral("PROXY 127.0.0.1:20811")}}));

    await(services->systemProxy().disable(), 10s, passTime);
    EXPECT_EQ(await(effectiveProxies(services->networkQuery(), urls)).at(QStringLiteral("1.1.1.1")), QStringLiteral("DIRECT"));
    EXPECT_TRUE(runner.runs().empty());
}


// The platform's connection backend as the factory wires it: it prepares beside the core the
// factory's core manager installs (here under the XDG data folder, whatever APPDATA says),
// nothing is left to recover on a clean machine, and it goes away cleanly.
TEST_F(PathServicesFactoryTest, TheDefaultConnectionBackendPreparesBesideTheUsersCore) {
    QTemporaryDir dataHome;
    QTemporaryDir appData;
    ASSERT_TRUE(dataHome.isValid() && appData.isValid());
    const plugins::test::ScopedEnvironment xdg("XDG_DATA_HOME", dataHome.path().toStdString());
    http::CurlHttpClientFactory clients;
    tarvo::testing::FixedRandom random;
    std::unique_ptr<ConnectionBackend> backend =
        createDefaultConnectionBackend(pair.app(), runner, clients, clock, random);

    const auto core = coreUserFolder();
    ASSERT_TRUE(core);
    ASSERT_TRUE(core->startsWith(dataHome.path()));
    for (const auto &given : {std::optional<std::string>(), std::optional(appData.path().toStdString())}) {
        const plugins::test::ScopedEnvironment set("APPDATA", given);
        const auto preparation = await(backend->prepare(std::nullopt, sampleNode(),
                                                        connection::ConnectionRouteMode::smart,
                                                        connection::ConnectionTrafficMode::systemProxy));
        EXPECT_EQ(preparation.configPath(), QDir(*core).filePath(QStringLiteral("sing-box-config.json")));
        EXPECT_EQ(QFileInfo(preparation.coreExecutablePath()).path(), QDir(*core).filePath(QStringLiteral("core")));
    }
    EXPECT_TRUE(QFileInfo(*core).isDir());
    EXPECT_FALSE(await(backend->recoverStaleTrafficCapture(), 10s, [this] { clock.advance(50ms); }));
    EXPECT_FALSE(backend->isRunning());
    EXPECT_FALSE(backend->activeConnection());
    backend.reset();
    EXPECT_TRUE(runner.starts().empty());
}

// Node probes ask the built-in connectivity check; only a development build takes a development
// run's stand-in of it, and only an https URL with a host.
TEST(NodeProbeTestUriTest, ADevelopmentBuildTakesAnHttpsStandInOfTheCheck) {
    const QUrl builtIn = [] {
        const plugins::test::ScopedEnvironment unset("TARVO_DEV_PROBE_URL", std::nullopt);
        return nodeProbeTestUri();
    }();
    EXPECT_EQ(builtIn.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(builtIn.host().isEmpty());
    EXPECT_EQ(builtIn.path(), QStringLiteral("/generate_204"));
#ifdef TARVO_DEV_BUILD
    const bool devBuild = true;
#else
    const bool devBuild = false;
#endif
    struct Case {
        const char *value;
        bool taken; // in a development build
    };
    const Case cases[] = {
        {"https://127.0.0.1:4443/generate_204", true},
        {"  https://127.0.0.1:4443/generate_204\n", true},
        {"", false},
        {"   ", false},
        {"http://127.0.0.1:4443/generate_204", false},
        {"https:///generate_204", false},
        {"127.0.0.1:4443/generate_204", false},
    };
    for (const auto &c : cases) {
        const plugins::test::ScopedEnvironment set("TARVO_DEV_PROBE_URL", std::string(c.value));
        const QUrl expected = devBuild && c.taken ? QUrl(QStringLiteral("https://127.0.0.1:4443/generate_204")) : builtIn;
        EXPECT_EQ(nodeProbeTestUri(), expected) << c.value;
    }
}

} // namespace
} // namespace tarvo::platforms
