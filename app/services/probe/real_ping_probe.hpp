#pragma once

#include "services/probe/node_probe_result.hpp"

#include "base/http/http_client.hpp"
#include "base/time/clock.hpp"

#include <QUrl>

#include <QCoro/QCoroTask>

namespace tarvo::probe {

// Measures a node by real HTTP requests through the local proxy port that leads to it.
class RealPingProbe {
public:
    struct Timing {
        Duration budget = std::chrono::seconds(10);           // for both samples together
        Duration samplePause = std::chrono::milliseconds(100); // after each sample
    };

    // `testUri`: a connectivity-check endpoint ("/generate_204"); any answer counts.
    RealPingProbe(http::HttpClientFactory &clients, Clock &clock, QUrl testUri, Timing timing);

    // Two samples through the HTTP proxy 127.0.0.1:`port`, within the budget. Never throws. A probe
    // under way may outlive this object: it runs on what it copied at its start.
    [[nodiscard]] QCoro::Task<NodeProbeResult> probe(int port) const;

    [[nodiscard]] const QUrl &testUri() const noexcept { return _testUri; }

private:
    // One request with its whole body, in whole milliseconds (1 to 60,000).
    [[nodiscard]] static QCoro::Task<int> sample(http::HttpClient &client, Clock &clock, QUrl testUri, int port,
                                                 Duration remaining);

    http::HttpClientFactory &_clients;
    Clock &_clock;
    QUrl _testUri;
    Timing _timing;
};

} // namespace tarvo::probe
