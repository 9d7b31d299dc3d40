// Connect on loopback in system-proxy mode: the time from the connect call to a verified
// connection, against a floor measured in the same run, the stand-in core's own start until it
// listens plus one verification round trip through its mixed port. `overhead_ratio` is the
// client's connect time over that floor.
#include "http/curl_http_client.hpp"
#include "linux/proxy_settings_file_registry.hpp"
#include "linux/stand_in_network_query.hpp"
#include "loopback_servers.hpp"
#include "process/qt_process_runner.hpp"
#include "sample_plans.hpp"
#include "scripted_host_side.hpp"
#include "testing/fixed_random.hpp"
#include "time/system_clock.hpp"
#include "windows/windows_connection_backend.hpp"
#include "windows/windows_path_services.hpp"
#include "windows/windows_session_config.hpp"
#include "windows/windows_session_ports.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;
using namespace tarvo;
using namespace tarvo::platforms;
using connection::ConnectionPreparation;

// Runs the event loop until `task` has ended; rethrows its failure.
template <typename T>
T finish(QCoro::Task<T> task) {
    const auto outcome = async::share(std::move(task));
    while (!outcome.isSettled()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    if (outcome.hasError()) {
        std::rethrow_exception(outcome.error());
    }
    if constexpr (!std::is_void_v<T>) {
        std::optional<T> value;
        // The future has settled, so this coroutine runs to its end at once.
        [](async::Future<T> settled, std::optional<T> &out) -> QCoro::Task<void> { out.emplace(co_await settled); }(
            outcome, value);
        return std::move(*value);
    }
}

class CurrentCore final : public CoreManager {
public:
    [[nodiscard]] bool isInstalled() const override { return true; }
    [[nodiscard]] QCoro::Task<void> install() override { co_return; }
    [[nodiscard]] QString executablePath() const override { return {}; }
    [[nodiscard]] QCoro::Task<void> verifyBeforeStart() override { co_return; }
};

node::NodeProfile loopbackNode() {
    node::NodeConnection connection;
    connection.host = QStringLiteral("203.0.113.7");
    connection.port = 443;
    connection.protocol = QStringLiteral("vless");
    connection.uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    return node::NodeProfile(connection);
}

bool listens(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(100);
}

// The floor: the stand-in core started by hand until its mixed port listens, then one HTTPS
// request through that port.
double floorSeconds(const QString &folder, const ConnectionPreparation &wanted, http::HttpClientFactory &clients,
                    const QUrl &echo) {
    WindowsSessionPorts ports = WindowsSessionPorts::reserve(0, 0);
    const ConnectionPreparation prepared = wanted.withPorts(ports.mixedPort(), ports.apiPort());
    ports.release();
    QFile config(folder + QStringLiteral("/floor-config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(QByteArray::fromStdString(buildWindowsSessionConfig(prepared, tarvo::testing::ordinaryPlan(),
                                                                     folder + QStringLiteral("/rules"),
                                                                     QStringLiteral("floor"))));
    config.close();
    QElapsedTimer elapsed;
    elapsed.start();
    QProcess core;
    core.start(QStringLiteral(TARVO_STAND_IN_CORE), {QStringLiteral("run"), QStringLiteral("-c"), config.fileName()});
    while (!listens(prepared.mixedPort())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    http::HttpRequest request;
    request.url = echo;
    request.proxy = http::ProxyRoute::httpProxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(prepared.mixedPort()));
    request.timeouts.total = 10s;
    const auto client = clients.create();
    (void)finish(client->send(request));
    const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    core.kill();
    core.waitForFinished(5000);
    return seconds;
}

void BM_ConnectOnLoopback(benchmark::State &state) {
    const auto certificate = tarvo::testing::TestCertificate::create();
    if (!certificate) {
        state.SkipWithError("openssl is needed for the HTTPS echo service");
        return;
    }
    tarvo::testing::LoopbackHttpServer echo(
        [](QTcpSocket &socket, const tarvo::testing::ReceivedRequest &) {
            tarvo::testing::LoopbackHttpServer::respond(socket, 200, "fl=1\nip=198.51.100.77\n");
        },
        certificate->certificate, certificate->key);
    QTemporaryDir appData;
    QDir().mkpath(appData.filePath(QStringLiteral("NIVRA/core")));
    QFile::link(QStringLiteral(TARVO_STAND_IN_CORE), appData.filePath(QStringLiteral("NIVRA/core/sing-box")));
    const std::filesystem::path settings = appData.filePath(QStringLiteral("proxy-settings.json")).toStdString();

    SystemClock clock;
    channel::LocalMessengerPair pair;
    fixture::ScriptedHostSide host(pair.host());
    host.askPorts = true;
    http::HttpClientSettings clientSettings;
    clientSettings.extraCaFile = certificate->certificateFile;
    http::CurlHttpClientFactory clients(clientSettings);
    WindowsPathServices services(pair.app(), std::make_unique<ProxySettingsFileRegistry>(settings),
                                 std::make_unique<StandInNetworkQuery>(settings), clients, clock,
                                 {{IpFamily::ipv4, QStringLiteral("127.0.0.1"), QStringLiteral("/cdn-cgi/trace"),
                                   echo.port()}});
    QtProcessRunner runner(clock);
    tarvo::testing::FixedRandom random;
    CurrentCore coreManager;
    WindowsConnectionBackend backend(
        {services.tunMonitor(), services.networkPath(), services.systemProxy(), services.exitVerifier()}, coreManager,
        runner, clients, clock, random,
        [&appData](const char *name) { return name == std::string_view("APPDATA") ? appData.path() : QString(); }, {});
    const QUrl echoUrl(QString::fromLatin1(echo.url("/cdn-cgi/trace")));

    double connectSeconds = 0;
    double floor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const ConnectionPreparation preparation = finish(backend.prepare(
            std::nullopt, loopbackNode(), connection::ConnectionRouteMode::smart,
            connection::ConnectionTrafficMode::systemProxy));
        state.ResumeTiming();
        QElapsedTimer elapsed;
        elapsed.start();
        finish(backend.startAndApplyTrafficCapture(preparation));
        connectSeconds += static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        finish(backend.stop());
        floor += floorSeconds(appData.path(), preparation, clients, echoUrl);
        state.ResumeTiming();
    }
    state.counters["overhead_ratio"] = floor > 0 ? connectSeconds / floor : 0;
}

BENCHMARK(BM_ConnectOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
