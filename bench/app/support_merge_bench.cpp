// Cost of merging a reloaded support conversation of 1,000 messages with the 5 local copies the
// page shows, and of applying the result to the list of bubbles. The goal: a merge within 2 ms
// (`merge_goal_ratio` = merge time ÷ 2 ms, at most 1).
#include "features/support/support_message_list_model.hpp"
#include "features/support/support_message_merge.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using tarvo::Instant;
using tarvo::control::SupportMessage;

const Instant kStart = Instant::fromMilliseconds(1'767'225'600'000);

SupportMessage message(int i, bool local) {
    SupportMessage m;
    m.id = (local ? QStringLiteral("local-") : QStringLiteral("msg-")) + QString::number(i);
    m.role = i % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant");
    m.body = QStringLiteral("Сообщение номер %1 о подключении, которое обрывается каждые несколько минут.").arg(i);
    m.createdAt = kStart + std::chrono::seconds(i);
    m.clientRequestId = m.id;
    m.isLocal = local;
    return m;
}

void BM_MergeThousandMessagesWithFiveLocalCopies(benchmark::State &state) {
    std::vector<SupportMessage> server;
    for (int i = 0; i < 1000; ++i) {
        server.push_back(message(i, false));
    }
    std::vector<SupportMessage> shown = server;
    for (int i = 0; i < 5; ++i) {
        shown.push_back(message(1000 + i, true));
    }
    double total = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto merged = tarvo::app::mergeSupportMessages(server, shown);
        benchmark::DoNotOptimize(merged);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    }
    const double mergeMs = total / static_cast<double>(state.iterations());
    state.counters["merge_ms"] = mergeMs;
    state.counters["merge_goal_ratio"] = mergeMs / 2.0;
}
BENCHMARK(BM_MergeThousandMessagesWithFiveLocalCopies)->Unit(benchmark::kMicrosecond);

// A reload that changes nothing, applied to 1,000 bubbles: compared row by row, no row touched.
void BM_ApplyUnchangedThousandBubbles(benchmark::State &state) {
    std::vector<tarvo::app::SupportBubble> bubbles;
    for (int i = 0; i < 1000; ++i) {
        tarvo::app::SupportBubble bubble;
        bubble.id = QStringLiteral("msg-%1").arg(i);
        bubble.body = QStringLiteral("Сообщение %1").arg(i);
        bubbles.push_back(std::move(bubble));
    }
    tarvo::app::SupportMessageListModel model;
    model.setRows(bubbles);
    for (auto _ : state) {
        model.setRows(bubbles);
    }
}
BENCHMARK(BM_ApplyUnchangedThousandBubbles)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
