// Connect on loopback in system-proxy mode: the time from the connect call to a verified
// connection, against a floor measured in the same run, the stand-in core's own start until it
// listens plus one verification round trip through its mixed port. `overhead_ratio` is the
// client's connect time over that floor.
#include "sample_plans.hpp"
#include "loopback_road.hpp"
#include "base/time/system_clock.hpp"
#include "platforms/windows/windows_session_config.hpp"
#include "platforms/windows/windows_session_ports.hpp"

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
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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
    SystemClock clock;
    fixture::LoopbackRoad road(clock, *certificate);
    auto &backend = road.backend;
    const QString appData = road.appData.path();
    const QUrl echoUrl(QString::fromLatin1(road.server.url("/cdn-cgi/trace")));

    double connectSeconds = 0;
    double floor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const ConnectionPreparation preparation = finish(backend.prepare(
            std::nullopt, fixture::sampleNode(), connection::ConnectionRouteMode::smart,
            connection::ConnectionTrafficMode::systemProxy));
        state.ResumeTiming();
        QElapsedTimer elapsed;
        elapsed.start();
        finish(backend.startAndApplyTrafficCapture(preparation));
        connectSeconds += static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        finish(backend.stop());
        floor += floorSeconds(appData, preparation, road.clients, echoUrl);
        state.ResumeTiming();
    }
    state.counters["overhead_ratio"] = floor > 0 ? connectSeconds / floor : 0;
}

BENCHMARK(BM_ConnectOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
