#pragma once
// The connection backend's road on loopback, for its end-to-end tests and benchmark: the stand-in
// core installed by the client's own core manager into a temporary user's folder, the Linux stand-in proxy settings file and
// scripts, a host side (the scripted one asking the real ports, or the Linux host's own services),
// an HTTPS server that answers the echo trace and "hello" otherwise, and the backend over all of it.

#include "base/http/curl_http_client.hpp"
#include "platforms/linux/proxy_settings_file_registry.hpp"
#include "platforms/linux/stand_in_network_query.hpp"
#include "loopback_servers.hpp"
#include "platforms/process/qt_process_runner.hpp"
#include "scripted_host_side.hpp"
#include "stand_in_installation.hpp"
#include "base/testing/fixed_random.hpp"
#include "platforms/windows/windows_connection_backend.hpp"
#include "platforms/windows/windows_core_manager.hpp"
#include "platforms/windows/windows_path_services.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarvo::platforms::fixture {

// The user's copy of the core taken as current without reading it, for the backend's tests on
// the fake process runner.
class CurrentCore final : public CoreManager {
public:
    int checks = 0;
    [[nodiscard]] bool isInstalled() const override { return true; }
    [[nodiscard]] QCoro::Task<void> install() override { co_return; }
    [[nodiscard]] QString executablePath() const override { return {}; }
    [[nodiscard]] QCoro::Task<CheckedCore> checkedCore() override {
        ++checks;
        co_return CheckedCore(QStringLiteral("/opt/tarvo/core/sing-box"), QStringLiteral("/opt/tarvo/core"), {});
    }
};

// A VLESS node at `host`, port 443.
inline node::NodeProfile sampleNode(const char *host = "203.0.113.7") {
    node::NodeConnection connection;
    connection.host = QString::fromLatin1(host);
    connection.port = 443;
    connection.protocol = QStringLiteral("vless");
    connection.uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    return node::NodeProfile(connection);
}

// `HostSide` is made on the host end of the channel's messenger pair. The exit checks ask
// `echoHost` at the server's port; the server listens on 127.0.0.1 (a test in a network namespace
// of its own maps another address onto it).
template <typename HostSide>
class BasicLoopbackRoad {
public:
    BasicLoopbackRoad(Clock &clock, const tarvo::testing::TestCertificate &certificate,
                      WindowsConnectionBackend::Timing timing = {},
                      const QString &echoHost = QStringLiteral("127.0.0.1"))
        : server(
              [](QTcpSocket &socket, const tarvo::testing::ReceivedRequest &request) {
                  tarvo::testing::LoopbackHttpServer::respond(socket, 200,
                                                              request.path.startsWith("/cdn-cgi/trace")
                                                                  ? QByteArray("fl=1\nip=198.51.100.77\n")
                                                                  : QByteArray("hello"));
              },
              certificate.certificate, certificate.key),
          settings(appData.filePath(QStringLiteral("proxy-settings.json")).toStdString()),
          clients(clientSettings(certificate)), registry(settings),
          services(pair.app(), std::make_unique<ProxySettingsFileRegistry>(settings),
                   std::make_unique<StandInNetworkQuery>(settings), clients, clock,
                   {{IpFamily::ipv4, echoHost, QStringLiteral("/cdn-cgi/trace"), server.port()}}),
          runner(clock),
          backend({services.tunMonitor(), services.networkPath(), services.systemProxy(), services.exitVerifier()},
                  coreManager, runner, clients, clock, random,
                  [this](const char *name) {
                      return name == std::string_view("APPDATA") ? appData.path() : QString();
                  },
                  timing) {
        // The client's own installation step, as before a first connect.
        if (installation.shipped) {
            (void)userCore.install();
            coreInstalled = userCore.isInstalled();
        }
    }

    // The backend's preparation of `sampleNode()`, asking for any free local ports: tests on roads
    // of their own run side by side, and two cores that both prefer the product's pair can take it
    // from each other between its reservation and the core's bind.
    [[nodiscard]] QCoro::Task<connection::ConnectionPreparation> prepare(connection::ConnectionTrafficMode trafficMode) {
        auto preparing = backend.prepare(std::nullopt, sampleNode(), connection::ConnectionRouteMode::smart, trafficMode);
        const connection::ConnectionPreparation prepared = co_await preparing;
        co_return prepared.withPorts(0, 0);
    }

    static http::HttpClientSettings clientSettings(const tarvo::testing::TestCertificate &certificate) {
        http::HttpClientSettings settings;
#ifdef TARVO_DEV_BUILD
        settings.extraCaFile = certificate.certificateFile;
#else
        (void)certificate; // a release build trusts no extra CA: the road's HTTPS checks fail there
#endif
        return settings;
    }

    tarvo::testing::LoopbackHttpServer server;
    QTemporaryDir appData;
    StandInInstallation installation;
    std::filesystem::path settings;
    bool coreInstalled = false;
    channel::LocalMessengerPair pair;
    HostSide host{pair.host()};
    http::CurlHttpClientFactory clients;
    ProxySettingsFileRegistry registry;
    WindowsPathServices services;
    QtProcessRunner runner;
    tarvo::testing::FixedRandom random;
    const SingBoxCoreManager userCore{installation.folder.path(), appData.filePath(QStringLiteral("NIVRA")),
                                      CoreFileSet::standIn()};
    WindowsCoreManager coreManager{userCore};
    WindowsConnectionBackend backend;
};

// The scripted host side, answering the listener question from the ports themselves.
struct PortAskingHostSide : ScriptedHostSide {
    explicit PortAskingHostSide(channel::BinaryMessenger &messenger) : ScriptedHostSide(messenger) { askPorts = true; }
};

using LoopbackRoad = BasicLoopbackRoad<PortAskingHostSide>;

} // namespace tarvo::platforms::fixture
