#pragma once

#include "base/http/http_client.hpp"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tarvo::node {

struct ExitRegionProbeResult {
    QString countryCode;       // two upper-case letters
    std::optional<QString> ip; // the exit address, when the answer named a valid one
};

// Reads a geolocation answer: a JSON object with a two-letter country under "country_code",
// "countryCode", "cc", "country" or "location"."country_code", and the address under "ip",
// "clientIp", "ip_addr" or "query". Anything else gives none.
[[nodiscard]] std::optional<ExitRegionProbeResult> parseExitRegionAnswer(const QString &body);

// One geolocation endpoint and the reader of its answer.
struct ExitRegionProvider {
    QUrl uri;
    std::optional<ExitRegionProbeResult> (*parse)(const QString &body) = parseExitRegionAnswer;
};

// The build's three geolocation endpoints: one answering at "/geoip", two at their root paths.
[[nodiscard]] std::vector<ExitRegionProvider> defaultExitRegionProviders();

// Fetches one answer through a running connection's local HTTP proxy, so the request leaves
// through the connection under test. Each call uses a fresh client and closes it at the end.
// The client factory must outlive every call.
class HttpExitRegionTransport {
public:
    static constexpr qint64 maxBodyBytes = 64 * 1024;

    explicit HttpExitRegionTransport(http::HttpClientFactory &clients) : _clients(clients) {}

    // The body of a 200 answer as UTF-8 text; none for another status, a body that is too large
    // or not UTF-8, and a network, TLS, protocol or time-out failure. Cancellation is passed on.
    [[nodiscard]] QCoro::Task<std::optional<QString>> get(QUrl uri, int mixedPort);

private:
    http::HttpClientFactory &_clients;
};

// Finds the country where a connection exits: asks each provider in turn and takes the first
// answer that names a country.
class ExitRegionProbeService {
public:
    ExitRegionProbeService(HttpExitRegionTransport transport,
                           std::vector<ExitRegionProvider> providers = defaultExitRegionProviders());

    [[nodiscard]] QCoro::Task<std::optional<ExitRegionProbeResult>> lookup(int mixedPort);

private:
    [[nodiscard]] static QCoro::Task<std::optional<ExitRegionProbeResult>>
    lookupThrough(HttpExitRegionTransport transport, std::vector<ExitRegionProvider> providers, int mixedPort);

    HttpExitRegionTransport _transport;
    std::vector<ExitRegionProvider> _providers;
};

} // namespace tarvo::node
