// A day of a signed-in shell, connected through the fake engine, on the fake clock: 1,440 node-list
// polls, 17,280 support polls, the lease renewals and the inbox refreshes, answered by a control
// server in memory. The day is measured against itself: `late_over_early` is the CPU time of its
// last hour over its first (goal at most 1.1) and `heap_day_over_hour` the heap in use after the
// day over after the first hour (goal at most 1.05); neither grows unless a poll leaves timers,
// task frames or records behind. `timers_after_hour` and `timers_after_day` count the clock's armed
// timers. An hour is a few tens of milliseconds of CPU time, which a busy machine stretches by half
// now and then: seven days are run and their median is the result. The run stops with an error when
// the server did not see a day's requests or the connection did not last the day. Run it in a
// release build, with
// GLIBC_TUNABLES=glibc.malloc.tcache_count=0: the allocator's per-thread cache counts as in use and
// fills by a few KiB over a day, which the heap ratio would otherwise hold.
#include "main/shell/app_shell.hpp"
#include "main/shell/shell_context.hpp"
#include "shell/shell_fakes.hpp"

#include "base/time/iso8601.hpp"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <string>

namespace {

using namespace tarvo;
using std::chrono::seconds;

constexpr Duration kStep = seconds(5); // the support poll's period: every poll falls on a step
constexpr int kStepsPerHour = 3600 / 5;
constexpr int kHours = 24;
// Each lease the server hands out or renews expires this long after the answer; the shell renews
// it halfway, every 450 s.
constexpr Duration kLeaseLife = seconds(900);
constexpr Duration kLeaseGrace = seconds(1500);
constexpr int kNodeListsPerDay = 86'400 / 60;
constexpr int kSupportPollsPerDay = 86'400 / 5;
constexpr int kRenewalsPerDay = 86'400 / 450;
constexpr int kInboxRefreshesPerDay = 86'400 / 300;
constexpr int kNodes = 12;

// The requests the server answered, by route.
struct RouteCounts {
    int nodeLists = 0;
    int leases = 0;
    int renewals = 0;
    int inboxes = 0;
    int support = 0;
    int others = 0;
};

QByteArray nodesJson(bool withLinks) {
    QByteArray nodes;
    for (int i = 1; i <= kNodes; ++i) {
        const QByteArray id = "n" + QByteArray::number(i);
        nodes += QByteArray(i == 1 ? "" : ",") + R"({"id":")" + id + R"(","name":"Node )" + id +
                 R"(","protocol":"vless","countryCode":")" + (i % 2 == 0 ? "DE" : "JP") + '"';
        if (withLinks) {
            nodes += R"(,"config":"vless://6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b@)" + id +
                     R"(.example:443?encryption=none&security=tls&type=tcp")";
        }
        nodes += '}';
    }
    return nodes;
}

// What the control server answers to each route a connected day asks; a lease's times follow the
// clock. Every request is counted and nothing else is kept.
class DayControlServer final : public http::HttpClientFactory {
public:
    explicit DayControlServer(Clock &clock) : _clock(clock) {}

    [[nodiscard]] std::unique_ptr<http::HttpClient> create() override { return std::make_unique<Client>(*this); }

    RouteCounts counts;

private:
    class Reply final : public http::HttpResponseStream {
    public:
        Reply(int status, QByteArray body) : _body(std::move(body)) { _head.status = status; }
        [[nodiscard]] const http::HttpResponseHead &head() const override { return _head; }
        [[nodiscard]] QCoro::Task<std::optional<QByteArray>> nextChunk() override {
            co_return std::exchange(_body, std::nullopt);
        }

    private:
        http::HttpResponseHead _head;
        std::optional<QByteArray> _body;
    };

    class Client final : public http::HttpClient {
    public:
        explicit Client(DayControlServer &server) : _server(server) {}
        [[nodiscard]] QCoro::Task<std::unique_ptr<http::HttpResponseStream>>
        open(http::HttpRequest request, std::optional<async::CancellationToken>) override {
            co_return _server._answer(request.url.path());
        }
        void close() override {}

    private:
        DayControlServer &_server;
    };

    [[nodiscard]] QByteArray _lease() const {
        const Instant now = _clock.now();
        return R"({"allowed":true,"leaseId":"l1","expiresAt":")" +
               QByteArray::fromStdString(formatIso8601Utc(now + kLeaseLife)) + R"(","graceEndsAt":")" +
               QByteArray::fromStdString(formatIso8601Utc(now + kLeaseGrace)) + R"(","nodes":[)" + nodesJson(true) +
               "]}";
    }

    [[nodiscard]] std::unique_ptr<http::HttpResponseStream> _answer(const QString &path) {
        static const QByteArray nodeList = R"({"allowed":true,"nodes":[)" + nodesJson(false) + "]}";
        static const QByteArray inbox =
            R"({"messages":[{"id":"m1","title":"Maintenance","body":"Tokyo nodes restart at 03:00 UTC.",)"
            R"("startsAt":"2026-01-01T00:00:00Z","readAt":"2026-01-01T01:00:00Z"},)"
            R"({"id":"m2","title":"Renewal","body":"Your plan renews in 5 days.","startsAt":"2026-01-01T00:00:00Z"}],)"
            R"("unreadCount":1})";
        static const QByteArray conversation =
            R"({"conversation":{"id":"c1","status":"open","unreadCount":0,"updatedAt":"2026-01-01T00:00:00Z"},)"
            R"("messages":[{"id":"s1","role":"user","body":"The connection drops every few minutes.",)"
            R"("createdAt":"2026-01-01T00:00:00Z"},{"id":"s2","role":"assistant",)"
            R"("body":"Please try another node of the same region.","createdAt":"2026-01-01T00:00:05Z"}]})";
        if (path == u"/api/v1/vpn/nodes") {
            ++counts.nodeLists;
            return std::make_unique<Reply>(200, nodeList);
        }
        if (path == u"/api/v1/vpn/lease") {
            ++counts.leases;
            return std::make_unique<Reply>(200, _lease());
        }
        if (path == u"/api/v1/vpn/lease/renew") {
            ++counts.renewals;
            return std::make_unique<Reply>(200, _lease());
        }
        if (path == u"/api/v1/notifications") {
            ++counts.inboxes;
            return std::make_unique<Reply>(200, inbox);
        }
        if (path.startsWith(u"/api/v1/support/conversation")) {
            ++counts.support;
            return std::make_unique<Reply>(200, conversation);
        }
        ++counts.others; // the network region before the connect: unknown
        return std::make_unique<Reply>(503, R"({"code":"unavailable","message":"unknown"})");
    }

    Clock &_clock;
};

control::ControlSession signedIn(const std::shared_ptr<control::ControlApiClient> &client) {
    control::ControlSession session;
    session.client = client;
    session.user.id = QStringLiteral("u1");
    session.user.username = QStringLiteral("day-user");
    session.user.status = QStringLiteral("active");
    session.accessToken = QStringLiteral("a1");
    session.deviceToken = QStringLiteral("d1");
    session.logout = []() -> QCoro::Task<void> { co_return; };
    return session;
}

// Runs what the last step left for later turns of the loop.
void settle() {
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Bytes of the heap in use: small blocks in the arenas and large ones mapped on their own.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Moves the clock through one hour, step by step, and returns the CPU time that took.
double runHour(testing::FakeClock &clock, testing::MemorySecureStore &store) {
    const double start = threadCpuSeconds();
    for (int step = 0; step < kStepsPerHour; ++step) {
        clock.advance(kStep);
        settle();
    }
    const double spent = threadCpuSeconds() - start;
    store.writtenKeys.clear(); // the fake's own record of every write, not the shell's memory
    return spent;
}

std::string describe(const RouteCounts &counts) {
    return "node lists " + std::to_string(counts.nodeLists) + ", support " + std::to_string(counts.support) +
           ", renewals " + std::to_string(counts.renewals) + ", inboxes " + std::to_string(counts.inboxes) +
           ", leases " + std::to_string(counts.leases) + ", others " + std::to_string(counts.others);
}

void BM_ConnectedShellDay(benchmark::State &state) {
    for (auto _ : state) {
        testing::ShellFakes fakes;
        const auto server = std::make_shared<DayControlServer>(fakes.clock);
        const auto client = control::ControlApiClient::create(
            QUrl(QStringLiteral("https://control.test/")),
            {server, std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &fakes.clock)});
        app::AppShell shell({.onLanguageChanged = {},
                             .version = QStringLiteral("1.6.0"),
                             .buildNumber = 81,
                             .runtime = nullptr,
                             .controlClient = client,
                             .controlBaseUrl = QStringLiteral("https://control.test/"),
                             .session = signedIn(client),
                             .showAuth = {},
                             .gateIdle = false},
                            fakes.services());
        settle();
        shell.toggleConnection();
        settle();
        if (shell.connectionState() != u"connected") {
            state.SkipWithError("the shell did not connect");
            return;
        }
        server->counts = {};

        const double firstHour = runHour(fakes.clock, *fakes.store);
        const double heapAfterHour = heapInUse();
        const auto timersAfterHour = fakes.clock.activeTimers();
        double lastHour = 0;
        for (int hour = 1; hour < kHours; ++hour) {
            lastHour = runHour(fakes.clock, *fakes.store);
        }
        const double heapAfterDay = heapInUse();

        const RouteCounts &counts = server->counts;
        if (counts.nodeLists != kNodeListsPerDay || counts.support != kSupportPollsPerDay ||
            counts.renewals != kRenewalsPerDay || counts.inboxes != kInboxRefreshesPerDay || counts.leases != 0 ||
            counts.others != 0) {
            state.SkipWithError(("the server did not see a day's requests: " + describe(counts)).c_str());
            return;
        }
        // One start in the morning, and the engine never stopped or restarted the core.
        if (shell.connectionState() != u"connected" || fakes.backend->calls.size() != 1 ||
            fakes.engineLog->stops != 0) {
            state.SkipWithError("the connection did not last the day");
            return;
        }
        if (fakes.clock.activeTimers() > timersAfterHour) {
            state.SkipWithError(("armed timers grew from " + std::to_string(timersAfterHour) + " to " +
                                 std::to_string(fakes.clock.activeTimers()))
                                    .c_str());
            return;
        }
        state.counters["late_over_early"] = lastHour / firstHour;
        state.counters["late_over_early_goal"] = 1.1;
        state.counters["heap_day_over_hour"] = heapAfterDay / heapAfterHour;
        state.counters["heap_day_over_hour_goal"] = 1.05;
        state.counters["first_hour_cpu_ms"] = firstHour * 1000;
        state.counters["last_hour_cpu_ms"] = lastHour * 1000;
        state.counters["heap_after_hour_kb"] = heapAfterHour / 1024;
        state.counters["timers_after_hour"] = static_cast<double>(timersAfterHour);
        state.counters["timers_after_day"] = static_cast<double>(fakes.clock.activeTimers());
        state.counters["requests"] = counts.nodeLists + counts.support + counts.renewals + counts.inboxes;
    }
}
BENCHMARK(BM_ConnectedShellDay)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);

} // namespace
