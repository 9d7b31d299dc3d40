/*
 * Finds the country a connection exits from by asking geolocation endpoints through the
 * connection's local proxy. The service asks its providers one after another; the transport
 * fetches each body, and the provider's reader turns it into a country code and perhaps an
 * address. A failed fetch or unusable answer yields none and moves the search on, while a
 * cancellation ends it.
 */
#include "domain/node/exit_region_probe_service.hpp"

#include "base/json/json_readers.hpp"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <chrono>
#include <utility>

namespace tarvo::node {
namespace {

using json::Json;
using namespace std::chrono_literals;

// The first of `keys` whose value is present and not null.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null()) {
            return &*it;
        }
    }
    return nullptr;
}

bool isIpAddress(const QString &text) {
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    QHostAddress address;
    if (!address.setAddress(text)) {
        return false;
    }
    return text.contains(QLatin1Char(':')) ? address.protocol() == QAbstractSocket::IPv6Protocol
                                           : dottedQuad.match(text).hasMatch();
}

// Closes the client (and drops its connections) however the call ends.
struct ClosingClient {
    std::unique_ptr<http::HttpClient> client;
    // As a destructor this also runs when the coroutine is destroyed while waiting in send. The
    // pointer is not tested, so the factory must return a client.
    ~ClosingClient() { client->close(); }
};

} // namespace

std::optional<ExitRegionProbeResult> parseExitRegionAnswer(const QString &body) {
    Json object;
    try {
        object = json::parse(body.toStdString());
    } catch (const FormatException &) {
        return std::nullopt;
    }
    if (!object.is_object()) {
        return std::nullopt;
    }
    const Json *country = firstPresent(object, {"country_code", "countryCode", "cc", "country"});
    // "location" is asked only when the flat keys are all missing or null. A flat key with another
    // type of value ends in none instead.
    if (country == nullptr) {
        const auto location = object.find("location");
        if (location != object.end() && location->is_object()) {
            country = firstPresent(*location, {"country_code"});
        }
    }
    if (country == nullptr || !country->is_string()) {
        return std::nullopt;
    }
    // "de" is accepted as "DE", while a full name such as "Germany" gives none.
    const QString code = QString::fromStdString(country->get<std::string>()).toUpper();
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
    if (!twoLetters.match(code).hasMatch()) {
        return std::nullopt;
    }
    ExitRegionProbeResult result{code, std::nullopt};
    const Json *ip = firstPresent(object, {"ip", "clientIp", "ip_addr", "query"});
    if (ip != nullptr && ip->is_string()) {
        const QString text = QString::fromStdString(ip->get<std::string>());
        // A bad address is left out without losing the country.
        if (isIpAddress(text)) {
            result.ip = text;
        }
    }
    return result;
}

std::vector<ExitRegionProvider> defaultExitRegionProviders() {
    return {
        ExitRegionProvider{QUrl(QStringLiteral(TARVO_EXIT_REGION_PROVIDER_1))},
        ExitRegionProvider{QUrl(QStringLiteral(TARVO_EXIT_REGION_PROVIDER_2))},
        ExitRegionProvider{QUrl(QStringLiteral(TARVO_EXIT_REGION_PROVIDER_3))},
    };
}

QCoro::Task<std::optional<QString>> HttpExitRegionTransport::get(QUrl uri, int mixedPort) {
    ClosingClient closing{_clients.create()};
    http::HttpRequest request;
    request.url = std::move(uri);
    request.headers = {{"user-agent", "Tarvo/1.0"}};
    // The cast keeps only the low 16 bits, so the caller must pass a valid port number.
    request.proxy = http::ProxyRoute::httpProxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(mixedPort));
    // One overall deadline besides the per-step limits, so a slow body cannot hold the lookup.
    request.timeouts = {.connect = 4s, .open = 5s, .response = 6s, .bodyIdle = std::nullopt, .total = 10s};
    request.maxResponseBytes = maxBodyBytes;
    http::HttpResponse response;
    try {
        response = co_await closing.client->send(std::move(request));
    } catch (const http::HttpException &e) {
        // Returning none here would make the lookup go on to the next provider after it was
        // cancelled.
        if (e.kind() == http::HttpFailureKind::cancelled) {
            throw;
        }
        co_return std::nullopt;
    }
    if (response.head.status != 200) {
        co_return std::nullopt;
    }
    // Stateless makes a character cut off at the end of the body an error instead of keeping it
    // for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on conversion to QString. With `auto` here, hasError would be asked
    // before anything was decoded.
    QString text = decoder.decode(response.body);
    if (decoder.hasError()) {
        co_return std::nullopt;
    }
    co_return text;
}

ExitRegionProbeService::ExitRegionProbeService(HttpExitRegionTransport transport,
                                               std::vector<ExitRegionProvider> providers)
    : _transport(transport), _providers(std::move(providers)) {}

QCoro::Task<std::optional<ExitRegionProbeResult>> ExitRegionProbeService::lookup(int mixedPort) {
    // The members are copied into by-value parameters during this call, so the running lookup does
    // not touch the service.
    return lookupThrough(_transport, _providers, mixedPort);
}

// Takes its own copies, so a lookup may outlive the service that started it.
QCoro::Task<std::optional<ExitRegionProbeResult>> ExitRegionProbeService::lookupThrough(
    HttpExitRegionTransport transport, std::vector<ExitRegionProvider> providers, int mixedPort) {
    // The requests do not overlap, so slow providers add up: three at the 10 s limit take about 30
    // s.
    for (const ExitRegionProvider &provider : providers) {
        const std::optional<QString> body = co_await transport.get(provider.uri, mixedPort);
        if (!body) {
            continue;
        }
        // A provider may bring its own reader, so an empty code is ruled out here as well.
        if (auto result = provider.parse(*body); result && !result->countryCode.isEmpty()) {
            co_return result;
        }
    }
    co_return std::nullopt;
}

} // namespace tarvo::node
