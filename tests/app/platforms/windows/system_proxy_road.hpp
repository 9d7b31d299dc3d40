#pragma once
// The road for real in system-proxy mode, for the tests over either host side: the stand-in core
// started from the user's core folder, the proxy set in the Linux stand-in settings file and read
// back by the stand-in scripts, verification and a test client's traffic through the core's mixed
// port to the loopback HTTPS server, the route-mode switch over the core's control API and a
// health check; then a killed core reported as a drop, and the settings restored.

#include "loopback_road.hpp"

#include "platforms/registry/registry_access.hpp"

#include <nlohmann/json.hpp>

#include <csignal>

namespace tarvo::platforms::fixture {

class SystemProxyRoadTest : public tarvo::testing::QtAppTest {
protected:
    template <typename HostSide>
    void runSystemProxyRoad(BasicLoopbackRoad<HostSide> &road, tarvo::testing::FakeClock &clock) {
        using namespace std::chrono_literals;
        using connection::ConnectionState;
        const QString settingsKey = QString::fromLatin1(kInternetSettingsKey);
        ASSERT_TRUE(road.server.isListening());
        ASSERT_TRUE(road.coreInstalled);
        auto &server = road.server;
        auto &registry = road.registry;
        auto &backend = road.backend;
        const auto setting = [&](const char *name) {
            const auto value = await(registry.read(settingsKey, QString::fromLatin1(name)));
            return value ? std::optional(value->data) : std::nullopt;
        };
        await(registry.write(settingsKey, QStringLiteral("ProxyServer"),
                             {QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.1:3128")}));
        std::vector<ConnectionState> states;
        auto listening =
            backend.statusChanges().listen([&states](const ConnectionState &state) { states.push_back(state); });
        const auto passTime = [&clock] { clock.advance(5ms); };

        const connection::ConnectionPreparation preparation =
            await(road.prepare(connection::ConnectionTrafficMode::systemProxy));
        try {
            await(backend.startAndApplyTrafficCapture(preparation), 60s, passTime);
        } catch (...) {
            QFile failed(preparation.logPath());
            (void)failed.open(QIODevice::ReadOnly);
            ADD_FAILURE() << failed.readAll().toStdString();
            throw;
        }
        ASSERT_TRUE(backend.isRunning());
        const int mixedPort = backend.activeConnection()->mixedPort();
        EXPECT_EQ(setting("ProxyServer"), QStringLiteral("127.0.0.1:%1").arg(mixedPort));

        http::HttpRequest request;
        request.url = QUrl(QString::fromLatin1(server.url("/hello")));
        request.proxy = http::ProxyRoute::httpProxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(mixedPort));
        request.timeouts.total = 10s;
        const auto client = road.clients.create();
        const http::HttpResponse response = await(client->send(request), 20s);
        EXPECT_EQ(response.head.status, 200);
        EXPECT_EQ(response.body, "hello");

        // The route mode of the running core changes over its control API, with the start's secret.
        await(backend.updateRouteMode(connection::ConnectionRouteMode::global), 10s);
        EXPECT_EQ(backend.activeConnection()->routeMode(), connection::ConnectionRouteMode::global);
        QFile config(preparation.configPath());
        ASSERT_TRUE(config.open(QIODevice::ReadOnly));
        const auto secret =
            nlohmann::json::parse(config.readAll().toStdString())["experimental"]["clash_api"]["secret"];
        http::HttpRequest asking;
        asking.url = QUrl(QStringLiteral("http://127.0.0.1:%1/configs").arg(backend.activeConnection()->apiPort()));
        asking.headers = {{"Authorization", "Bearer " + QByteArray::fromStdString(secret.get<std::string>())}};
        asking.proxy = http::ProxyRoute::direct();
        EXPECT_EQ(await(client->send(asking), 10s).body, R"({"mode":"Global"})");

        // The health check runs through the same road.
        const std::size_t before = server.requests().size();
        clock.advance(90s);
        EXPECT_TRUE(spinUntil([&] { return server.requests().size() > before; }, 10s));

        ASSERT_FALSE(road.host.guarded.empty());
        ASSERT_EQ(::kill(static_cast<pid_t>(road.host.guarded.back()), SIGKILL), 0);
        ASSERT_TRUE(spinUntil([&states] { return states.size() == 2; }, 10s, passTime));
        EXPECT_EQ(states, (std::vector{ConnectionState::disconnecting, ConnectionState::disconnected}));
        EXPECT_FALSE(backend.isRunning());
        EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
        EXPECT_FALSE(await(registry.read(QString::fromLatin1(kProxyRecoveryKey), QStringLiteral("Active"))));

        QFile log(preparation.logPath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // Any attempt: a core of a parallel test can take the preferred port between its check and
        // this core's bind, and the connect then rightly tries again.
        for (const char *line : {"session_start reason=connect", "core_ready port=",
                                 "traffic_capture_ready mode=systemProxy", "connection_ready attempt=",
                                 "core_exit code=", "disconnect_requested", "disconnected"}) {
            EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line << "\n" << text.toStdString();
        }
    }
};

} // namespace tarvo::platforms::fixture
