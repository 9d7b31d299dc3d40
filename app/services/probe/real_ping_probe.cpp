/*
 * Measures a node by running its HTTP samples one after another on a single client, all through
 * the same local proxy port and under one shared time budget. The probe holds the client, the
 * budget and the error mapping, while the sampling step sends one request and gives back its
 * milliseconds. A failure in either sample discards both timings and becomes a failed result.
 */
#include "services/probe/real_ping_probe.hpp"

#include <algorithm>
#include <chrono>

namespace tarvo::probe {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Groups the connect, open and response time-outs; every other HTTP failure is reported as a
// general failure.
bool isTimeout(const http::HttpException &error) {
    switch (error.kind()) {
    case http::HttpFailureKind::connectTimeout:
    case http::HttpFailureKind::openTimeout:
    case http::HttpFailureKind::responseTimeout:
        return true;
    default:
        return false;
    }
}

// The budget may run out between samples; that counts like a request that ran out of time.
class BudgetSpent {};

} // namespace

RealPingProbe::RealPingProbe(http::HttpClientFactory &clients, Clock &clock, QUrl testUri, Timing timing)
    : _clients(clients), _clock(clock), _testUri(std::move(testUri)), _timing(timing) {}

QCoro::Task<NodeProbeResult> RealPingProbe::probe(int port) const {
    const std::unique_ptr<http::HttpClient> client = _clients.create();
    // These locals live in the coroutine frame. Reading a member after the first co_await could
    // touch an object that is already gone. The clock is held by reference, so it must outlive the
    // probe.
    Clock &clock = _clock;
    const Timing timing = _timing;
    const QUrl testUri = _testUri;
    const Duration started = clock.monotonic();
    int samples[realDelayAttempts] = {};
    std::optional<NodeProbeResult> failure;
    try {
        for (int &taken : samples) {
            // The time already used, pauses included, comes off the budget. With 10 s in all, a
            // first sample of 3 s and a pause of 100 ms, the second sample gets about 6.9 s.
            const Duration remaining = timing.budget - (clock.monotonic() - started);
            if (remaining <= Duration::zero()) {
                throw BudgetSpent();
            }
            auto sampling = sample(*client, clock, testUri, port, remaining);
            taken = co_await sampling;
            // The pause follows the last sample too, so a successful result arrives one pause
            // after its last answer.
            auto pausing = sleep(clock, timing.samplePause);
            co_await pausing;
        }
    } catch (const BudgetSpent &) {
        failure = NodeProbeResult::failed(realDelayAttempts, probe_errors::timeout);
    } catch (const TimeoutException &) {
        failure = NodeProbeResult::failed(realDelayAttempts, probe_errors::timeout);
    } catch (const http::HttpException &error) {
        failure = NodeProbeResult::failed(realDelayAttempts, isTimeout(error) ? probe_errors::timeout
                                                                              : probe_errors::failed);
    } catch (...) {
        failure = NodeProbeResult::failed(realDelayAttempts, probe_errors::failed);
    }
    // The handlers only record the failure, so both success and failure pass through this one
    // close.
    client->close();
    co_return failure ? *failure : NodeProbeResult::realDelay(samples[0], samples[1]);
}

QCoro::Task<int> RealPingProbe::sample(http::HttpClient &client, Clock &clock, QUrl testUri, int port,
                                       Duration remaining) {
    http::HttpRequest request;
    request.url = std::move(testUri);
    request.proxy = http::ProxyRoute::httpProxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    const auto limit = duration_cast<milliseconds>(remaining);
    // The remaining budget never exceeds the whole budget, which is also the connect limit.
    request.timeouts.connect = limit;
    request.timeouts.total = limit;
    const Duration begun = clock.monotonic();
    auto exchange = client.send(std::move(request));
    (void)co_await exchange;
    const auto elapsed = duration_cast<milliseconds>(clock.monotonic() - begun).count();
    // Clamped as long long before the cast, so the value always fits an int: 0 ms becomes 1 and
    // 75,000 ms becomes 60,000.
    co_return static_cast<int>(std::clamp<long long>(elapsed, 1, 60'000));
}

} // namespace tarvo::probe
