// Applying a lease of 1,000 nodes (share links of the three schemes) over 1,000 cards already
// shown, against parsing the same 1,000 links alone, in the same run. The counter
// `apply_over_parse` is the ratio of the two (goal: at most 1.5 in an optimised build).
#include "main/shell/app_shell.hpp"
#include "main/shell/shell_context.hpp"
#include "shell/shell_fakes.hpp"

#include "services/subscription/subscription_service.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using namespace tarvo;

constexpr int kNodes = 1000;

QString linkOf(int index) {
    const QString host = QStringLiteral("node%1.example").arg(index);
    switch (index % 3) {
    case 0:
        return QStringLiteral("vless://6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b@%1:443?encryption=none&security=tls&sni=%1&type=tcp#N%2")
            .arg(host)
            .arg(index);
    case 1:
        return QStringLiteral("hysteria2://pass-%2@%1:8443?sni=%1&insecure=1&alpn=h3#N%2").arg(host).arg(index);
    default:
        return QStringLiteral("tuic://0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d:pass@%1:9443?sni=%1&congestion_control=bbr&alpn=h3#N%2")
            .arg(host)
            .arg(index);
    }
}

std::vector<app::NodeListEntry> leaseNodes() {
    std::vector<app::NodeListEntry> entries;
    for (int index = 0; index < kNodes; ++index) {
        const QString id = QStringLiteral("node-%1").arg(index);
        entries.push_back({{id, QStringLiteral("Node %1").arg(index), QStringLiteral("vless"), QStringLiteral("DE")},
                           linkOf(index)});
    }
    return entries;
}

void BM_ApplyLeaseOverCards(benchmark::State &state) {
    testing::ShellFakes fakes;
    auto client = control::ControlApiClient::create(
        QUrl(QStringLiteral("https://control.test/")),
        {std::make_shared<testing::OfflineHttpClients>(), std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &fakes.clock)});
    app::AppShellInputs inputs;
    inputs.controlClient = client;
    app::AppShell shell(std::move(inputs), fakes.services());
    auto &control = shell.context().control;
    const auto entries = leaseNodes();
    (void)control.applyControlNodes(entries, true); // the 1,000 cards already shown
    const subscription::SubscriptionService parser;

    using Clock = std::chrono::steady_clock;
    Clock::duration parsing{};
    Clock::duration applying{};
    for (auto _ : state) {
        const auto parseStart = Clock::now();
        for (const auto &entry : entries) {
            benchmark::DoNotOptimize(parser.parse(*entry.config));
        }
        const auto applyStart = Clock::now();
        // No connection runs, so the application ends without waiting.
        auto applied = control.applyControlNodes(entries, true);
        benchmark::DoNotOptimize(applied);
        const auto applyEnd = Clock::now();
        parsing += applyStart - parseStart;
        applying += applyEnd - applyStart;
    }
    state.counters["apply_over_parse"] =
        static_cast<double>(applying.count()) / static_cast<double>(std::max<Clock::rep>(parsing.count(), 1));
    state.counters["cards"] = static_cast<double>(shell.nodeCount());
}
BENCHMARK(BM_ApplyLeaseOverCards)->Unit(benchmark::kMillisecond);

} // namespace
