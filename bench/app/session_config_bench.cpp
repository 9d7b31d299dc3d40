// Cost of building the proxy core's configuration for one connection, and of writing it to disk as
// the core start does (replace the file, flush it).
#include "services/connection/sing_box_config_builder.hpp"
#include "sample_nodes.hpp"
#include "platforms/windows/windows_session_config.hpp"

#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using tarvo::connection::ConnectionPreparation;
using tarvo::connection::ConnectionRouteMode;
using tarvo::connection::ConnectionTrafficMode;

const QString rulesFolder = QStringLiteral("C:\\Users\\user\\AppData\\Roaming\\NIVRA\\rules");

// The fields are filled by position. The leading strings share a type, as do the two numbers, so a
// swapped pair would still compile.
ConnectionPreparation preparation() {
    return {QStringLiteral("sing-box-config.json"), QStringLiteral("core/sing-box.exe"), QStringLiteral("log"),
            20809, 9090, tarvo::testing::vlessRealityNode(), ConnectionRouteMode::smart, ConnectionTrafficMode::tun, std::nullopt,
            QStringLiteral("CN")};
}

// A plan of an office network: split DNS and routes kept on the company VPN.
tarvo::platforms::WindowsPathPlan officePlan() {
    tarvo::platforms::WindowsPathPlan plan;
    plan.nodeAddress = QStringLiteral("203.0.113.7");
    plan.uplink = QStringLiteral("Ethernet");
    plan.ipv4 = true;
    plan.ipv6 = true;
    plan.tunAddress = QStringLiteral("172.19.0.1/30");
    // The first rule names a domain and leaves its trailing fields at their defaults; the second
    // has an empty domain and sets both flags explicitly.
    plan.dnsRules = {{QStringLiteral("corp.example"), QStringLiteral("10.0.0.53"), QStringLiteral("Corp VPN")},
                     {QString(), QStringLiteral("192.168.1.1"), QStringLiteral("Ethernet"), false, true}};
    // Adds six single-address routes, with last octets 10 to 15.
    for (int i = 0; i < 6; ++i) {
        plan.officeRoutes.emplace_back(QStringLiteral("10.0.0.%1").arg(10 + i), QStringLiteral("Corp VPN"));
    }
    return plan;
}

void BM_BaseConfiguration(benchmark::State &state) {
    const auto node = tarvo::testing::vlessRealityNode();
    for (auto _ : state) {
        // The builder is created anew in each iteration, so its construction counts too. The two
        // numbers go in here in the opposite order from `preparation()`.
        benchmark::DoNotOptimize(tarvo::connection::SingBoxConfigBuilder().build(
            9090, 20809, node, ConnectionRouteMode::smart, rulesFolder, ConnectionTrafficMode::tun,
            {.clientCountryCode = QStringLiteral("CN")}));
    }
}
BENCHMARK(BM_BaseConfiguration);

// The inputs are made before the loop, so the time is that of building the text alone.
void BM_SessionConfiguration(benchmark::State &state) {
    const ConnectionPreparation prepared = preparation();
    const auto plan = officePlan();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tarvo::platforms::buildWindowsSessionConfig(prepared, plan, rulesFolder, QStringLiteral("secret")));
    }
}
BENCHMARK(BM_SessionConfiguration);

// Builds from the same inputs as BM_SessionConfiguration, so the difference between the two
// results is roughly the cost of the file work.
void BM_BuildAndWriteSessionConfiguration(benchmark::State &state) {
    const ConnectionPreparation prepared = preparation();
    const auto plan = officePlan();
    // The folder and the file in it are removed when this object goes out of scope.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sing-box-config.json"));
    for (auto _ : state) {
        const std::string text =
            tarvo::platforms::buildWindowsSessionConfig(prepared, plan, rulesFolder, QStringLiteral("secret"));
        // QSaveFile writes to a temporary file and puts it in place of the target on commit, so
        // from the second iteration on an existing file is replaced. Each iteration needs its own
        // object for a full open, write and commit.
        QSaveFile file(path);
        // The checks run in order and stop at the first failure: a write error shows as a negative
        // count, and without a successful commit the target keeps its former content.
        if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
            !file.commit()) {
            // SkipWithError marks the run as failed but does not leave the loop, hence the break.
            state.SkipWithError("the configuration could not be written");
            break;
        }
    }
}
BENCHMARK(BM_BuildAndWriteSessionConfiguration);

} // namespace

BENCHMARK_MAIN();
