// Throughput of the diagnostic sanitiser on realistic log lines, and the cost of one line of the
// application log. The sanitiser's goal is 100 MB/s: the counter "goal_ratio" is the measured
// rate divided by that goal, so 1 or more meets it.
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "services/diagnostics/diagnostic_sanitizer.hpp"
#include "base/time/system_clock.hpp"

#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using tarvo::diagnostics::AppDiagnosticLog;
using tarvo::diagnostics::DiagnosticSanitizer;

// Lines as the core, the connection log and the control client write them; a few carry secrets.
const std::vector<QString> &logLines() {
    static const std::vector<QString> lines = {
        QStringLiteral("2026-12-18T10:15:02.347+03:00 core_started pid=4812 config=C:\\Users\\anna\\AppData\\Roaming\\NIVRA\\sing-box-config.json"),
        QStringLiteral("+0300 2026-12-18 10:15:02 INFO [3312845066 0ms] inbound/mixed[mixed-in]: inbound connection from 127.0.0.1:53122"),
        QStringLiteral("+0300 2026-12-18 10:15:02 INFO [3312845066 12ms] outbound/vless[proxy]: outbound connection to www.example.com:443"),
        QStringLiteral("ERROR [1290] connection: open outbound connection: dial tcp 203.0.113.7:443: i/o timeout"),
        QStringLiteral("exit verified ip=198.51.100.23 country=DE latency_ms=84 attempts=1 route=global traffic=systemProxy"),
        QStringLiteral("control request POST /api/v1/devices/session failed after 5012 ms: network_error (stage connect)"),
        QStringLiteral("{\"event\":\"lease_renewed\",\"leaseId\":\"lease-7a1\",\"expiresAt\":\"2026-12-18T11:15:02.000Z\",\"accessToken\":\"eyJhbGciOiJIUzI1NiJ9.e30.sig\"}"),
        QStringLiteral("probe node=de-fra-2 uuid=6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b latency=38ms jitter=4ms"),
        QStringLiteral("proxy https://anna:pa55w0rd@proxy.corp.example:8080/ refused; falling back to direct"),
        QStringLiteral("> Authorization: Bearer eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl"),
        QStringLiteral("route table: 0.0.0.0/0 via 192.168.1.1 dev eth0 metric 25; ::/0 via fe80::1 dev eth0 metric 25"),
        QStringLiteral("tun adapter tarvo ready after 842 ms, routes=4, dns=172.19.0.2"),
    };
    return lines;
}

// The rate in bytes per second, and "goal_ratio": that rate divided by `goal` (bytes per second).
void countRate(benchmark::State &state, std::int64_t bytesPerIteration, double goal) {
    const auto processed = static_cast<std::int64_t>(state.iterations()) * bytesPerIteration;
    state.SetBytesProcessed(processed);
    state.counters["goal_ratio"] = benchmark::Counter(static_cast<double>(processed) / goal, benchmark::Counter::kIsRate);
}

void BM_SanitizeLogLines(benchmark::State &state) {
    const auto &lines = logLines();
    std::int64_t bytes = 0;
    for (const QString &line : lines) {
        bytes += line.toUtf8().size();
    }
    for (auto _ : state) {
        for (const QString &line : lines) {
            QString cleaned = DiagnosticSanitizer::text(line);
            benchmark::DoNotOptimize(cleaned);
        }
    }
    countRate(state, bytes, 100e6);
}
BENCHMARK(BM_SanitizeLogLines);

// One opening of a redaction rule repeated to 300,000 characters, as a hostile or broken error
// text of a control reply could be (they may be 2 MiB): every rule must stay linear, so the rate
// of each case is to stay at 20 MB/s or more ("goal_ratio" at 1 or more).
QString repeatedTo300k(const QString &opening, const QString &ending = {}) {
    QString text;
    text.reserve(300'000 + ending.size());
    while (text.size() + opening.size() <= 300'000) {
        text += opening;
    }
    return text + ending;
}

void BM_SanitizeHostile(benchmark::State &state, const QString &text) {
    for (auto _ : state) {
        QString cleaned = DiagnosticSanitizer::text(text);
        benchmark::DoNotOptimize(cleaned);
    }
    countRate(state, text.toUtf8().size(), 20e6);
}
BENCHMARK_CAPTURE(BM_SanitizeHostile, headerPair, repeatedTo300k(QStringLiteral("[\"token\",\"")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, headerPairEscaped, repeatedTo300k(QStringLiteral("[\\\"cookie\\\", \\\"a")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, userInfoScheme, repeatedTo300k(QStringLiteral("a."), QStringLiteral("://u@h")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, userInfoAfterScheme, repeatedTo300k(QStringLiteral("a://b:c")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, userInfoEscaped, repeatedTo300k(QStringLiteral("a:\\/\\/b")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, queryParameter, repeatedTo300k(QStringLiteral("?sig=&%74oken=")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, queryParameterOfOtherKey, repeatedTo300k(QStringLiteral("?x=")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, authorizationParameters,
                  repeatedTo300k(QStringLiteral("authorization: Digest a=\"\\\"")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, authorizationScheme, repeatedTo300k(QStringLiteral("authorization: x ")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, authorizationList, repeatedTo300k(QStringLiteral("authorization=x a=b,")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, cookie, repeatedTo300k(QStringLiteral("cookie=a;")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, bearer, repeatedTo300k(QStringLiteral("bearer ")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, quotedAssignment, repeatedTo300k(QStringLiteral("password:\"")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, escapedQuotedAssignment, repeatedTo300k(QStringLiteral("token=\\\\\"a")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, unquotedAssignment, repeatedTo300k(QStringLiteral("token=")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, structuredValue, repeatedTo300k(QStringLiteral("secret:[{\"")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, uuid, repeatedTo300k(QStringLiteral("00000000-0000-0000-0000-00000000000-")));
BENCHMARK_CAPTURE(BM_SanitizeHostile, terminalEscape, repeatedTo300k(QStringLiteral("\x1B[0")));

// A typical line: a connection stage.
QCoro::Task<void> writeLine(AppDiagnosticLog &log, int n) {
    return log.info(QStringLiteral("connection_stage"), {{QStringLiteral("attemptId"), QStringLiteral("attempt-18c2f-3")},
                                                         {QStringLiteral("stage"), QStringLiteral("core_start")},
                                                         {QStringLiteral("status"), QStringLiteral("completed")},
                                                         {QStringLiteral("elapsedMs"), n}});
}

// One line through to the disk: built, sanitised, appended and synced.
void BM_AppLogLine(benchmark::State &state) {
    QTemporaryDir folder;
    tarvo::SystemClock clock;
    AppDiagnosticLog log(folder.path(), clock);
    int n = 0;
    for (auto _ : state) {
        QCoro::waitFor(writeLine(log, ++n));
    }
}
BENCHMARK(BM_AppLogLine)->UseRealTime();

// What the caller of one line pays before it goes on: the line built and kept in memory, its
// append queued.
void BM_AppLogLineCaller(benchmark::State &state) {
    QTemporaryDir folder;
    tarvo::SystemClock clock;
    AppDiagnosticLog log(folder.path(), clock);
    int n = 0;
    for (auto _ : state) {
        auto writing = writeLine(log, ++n);
        state.PauseTiming();
        QCoro::waitFor(std::move(writing));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppLogLineCaller);

} // namespace
