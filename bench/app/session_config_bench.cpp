// Cost of building the proxy core's configuration for one connection, and of writing it to disk as
// the core start does (replace the file, flush it).
#include "connection/sing_box_config_builder.hpp"
#include "windows/windows_session_config.hpp"

#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using tarvo::connection::ConnectionPreparation;
using tarvo::connection::ConnectionRouteMode;
using tarvo::connection::ConnectionTrafficMode;

const QString rulesFolder = QStringLiteral("C:\\Users\\user\\AppData\\Roaming\\NIVRA\\rules");

tarvo::node::NodeProfile realityNode() {
    tarvo::node::NodeConnection c;
    c.host = QStringLiteral("jp1.nodes.example");
    c.port = 443;
    c.protocol = QStringLiteral("vless");
    c.uuid = QStringLiteral("8a5e1c2b-1f0d-4c1e-9b7a-3c2d1e0f9a8b");
    c.security = QStringLiteral("reality");
    c.sni = QStringLiteral("www.example.com");
    c.fingerprint = QStringLiteral("chrome");
    c.publicKey = QStringLiteral("jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0");
    return tarvo::node::NodeProfile(c);
}

ConnectionPreparation preparation() {
    return {QStringLiteral("sing-box-config.json"), QStringLiteral("core/sing-box.exe"), QStringLiteral("log"),
            20809, 9090, realityNode(), ConnectionRouteMode::smart, ConnectionTrafficMode::tun, std::nullopt,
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
    plan.dnsRules = {{QStringLiteral("corp.example"), QStringLiteral("10.0.0.53"), QStringLiteral("Corp VPN")},
                     {QString(), QStringLiteral("192.168.1.1"), QStringLiteral("Ethernet"), false, true}};
    for (int i = 0; i < 6; ++i) {
        plan.officeRoutes.emplace_back(QStringLiteral("10.0.0.%1").arg(10 + i), QStringLiteral("Corp VPN"));
    }
    return plan;
}

void BM_BaseConfiguration(benchmark::State &state) {
    const auto node = realityNode();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvo::connection::SingBoxConfigBuilder().build(
            9090, 20809, node, ConnectionRouteMode::smart, rulesFolder, ConnectionTrafficMode::tun,
            {.clientCountryCode = QStringLiteral("CN")}));
    }
}
BENCHMARK(BM_BaseConfiguration);

void BM_SessionConfiguration(benchmark::State &state) {
    const ConnectionPreparation prepared = preparation();
    const auto plan = officePlan();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tarvo::platforms::buildWindowsSessionConfig(prepared, plan, rulesFolder, QStringLiteral("secret")));
    }
}
BENCHMARK(BM_SessionConfiguration);

void BM_BuildAndWriteSessionConfiguration(benchmark::State &state) {
    const ConnectionPreparation prepared = preparation();
    const auto plan = officePlan();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sing-box-config.json"));
    for (auto _ : state) {
        const std::string text =
            tarvo::platforms::buildWindowsSessionConfig(prepared, plan, rulesFolder, QStringLiteral("secret"));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
            !file.commit()) {
            state.SkipWithError("the configuration could not be written");
            break;
        }
    }
}
BENCHMARK(BM_BuildAndWriteSessionConfiguration);

} // namespace

BENCHMARK_MAIN();
