#include "domain/node/exit_region_probe_service.hpp"

#include "base/http/curl_http_client.hpp"
#include "loopback_servers.hpp"
#include "qt_app_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarvo::node {
namespace {

using tarvo::testing::LoopbackHttpServer;
using tarvo::testing::ReceivedRequest;

TEST(ExitRegionAnswerTest, GenericParser) {
    struct Case {
        const char *label;
        const char *body;
        std::optional<QString> country;
        std::optional<QString> ip;
    };
    const Case cases[] = {
        {"country_code and ip", R"({"country_code":"de","ip":"203.0.113.5"})", QStringLiteral("DE"),
         QStringLiteral("203.0.113.5")},
        {"countryCode and clientIp v6", R"({"countryCode":"JP","clientIp":"2001:db8::1"})", QStringLiteral("JP"),
         QStringLiteral("2001:db8::1")},
        {"cc and ip_addr", R"({"cc":"nl","ip_addr":"198.51.100.2"})", QStringLiteral("NL"),
         QStringLiteral("198.51.100.2")},
        {"country and query", R"({"country":"US","query":"192.0.2.1"})", QStringLiteral("US"),
         QStringLiteral("192.0.2.1")},
        {"nested location, ip not an address", R"({"location":{"country_code":"fi"},"ip":"unknown"})",
         QStringLiteral("FI"), std::nullopt},
        {"null keys are passed over", R"({"country_code":null,"cc":"se","ip":null,"query":"192.0.2.9"})",
         QStringLiteral("SE"), QStringLiteral("192.0.2.9")},
        {"shortened IPv4 is no address", R"({"cc":"SE","ip":"127.1"})", QStringLiteral("SE"), std::nullopt},
        {"ip of another type", R"({"cc":"SE","ip":17})", QStringLiteral("SE"), std::nullopt},
        {"full country name", R"({"country":"Germany","ip":"203.0.113.5"})", std::nullopt, std::nullopt},
        {"first present key decides", R"({"country_code":"DEU","country":"DE"})", std::nullopt, std::nullopt},
        {"country of another type", R"({"country_code":49})", std::nullopt, std::nullopt},
        {"letters outside A to Z", R"({"country_code":"d1"})", std::nullopt, std::nullopt},
        {"location not an object", R"({"location":"DE"})", std::nullopt, std::nullopt},
        {"not an object", R"(["DE"])", std::nullopt, std::nullopt},
        {"not JSON", "<html>DE</html>", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = parseExitRegionAnswer(QString::fromUtf8(c.body));
        ASSERT_EQ(result.has_value(), c.country.has_value());
        if (result) {
            EXPECT_EQ(result->countryCode, *c.country);
            EXPECT_EQ(result->ip, c.ip);
        }
    }
}

// Plays the running connection's local HTTP proxy together with the geolocation services behind
// it: answers each absolute request URL with the scripted status and body.
class GeolocationBehindProxy {
public:
    struct Answer {
        int status;
        QByteArray body;
    };

    explicit GeolocationBehindProxy(std::map<QByteArray, Answer> answers)
        : _answers(std::move(answers)), _server([this](QTcpSocket &socket, const ReceivedRequest &request) {
              const auto it = _answers.find(request.path);
              if (it == _answers.end()) {
                  socket.abort();
                  return;
              }
              LoopbackHttpServer::respond(socket, it->second.status, it->second.body);
          }) {}

    [[nodiscard]] int port() const { return _server.port(); }
    [[nodiscard]] QList<QByteArray> requestLines() const {
        QList<QByteArray> lines;
        for (const ReceivedRequest &request : _server.requests()) {
            lines.append(request.requestLine);
        }
        return lines;
    }
    [[nodiscard]] const LoopbackHttpServer &server() const { return _server; }

private:
    std::map<QByteArray, Answer> _answers;
    LoopbackHttpServer _server;
};

class ExitRegionProbeServiceTest : public tarvo::testing::QtAppTest {
protected:
    std::vector<ExitRegionProvider> providers() const {
        return {ExitRegionProvider{QUrl(QStringLiteral("http://geo-one.test/geoip"))},
                ExitRegionProvider{QUrl(QStringLiteral("http://geo-two.test/"))},
                ExitRegionProvider{QUrl(QStringLiteral("http://geo-three.test/"))}};
    }

    std::optional<ExitRegionProbeResult> lookup(const GeolocationBehindProxy &proxy) {
        ExitRegionProbeService service(HttpExitRegionTransport(clients), providers());
        return await(service.lookup(proxy.port()));
    }

    http::CurlHttpClientFactory clients;
};

TEST_F(ExitRegionProbeServiceTest, AsksProvidersInOrderThroughTheProxyUntilOneNamesACountry) {
    GeolocationBehindProxy proxy({
        {"http://geo-one.test/geoip", {200, "not json"}},
        {"http://geo-two.test/", {200, R"({"country_code":"nl","ip":"198.51.100.2"})"}},
        {"http://geo-three.test/", {200, R"({"country_code":"DE"})"}},
    });
    const auto result = lookup(proxy);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->countryCode, QStringLiteral("NL"));
    EXPECT_EQ(result->ip, QStringLiteral("198.51.100.2"));
    EXPECT_EQ(proxy.requestLines(), (QList<QByteArray>{"GET http://geo-one.test/geoip HTTP/1.1",
                                                       "GET http://geo-two.test/ HTTP/1.1"}));
    EXPECT_EQ(proxy.server().requests().front().headers.contains({"user-agent", "Tarvo/1.0"}), true);
}

TEST_F(ExitRegionProbeServiceTest, AnswersThatGiveNoneFallThroughToTheNextProvider) {
    const QByteArray germany = R"({"country_code":"DE"})";
    struct Case {
        const char *label;
        GeolocationBehindProxy::Answer first;
    };
    const Case cases[] = {
        {"no content", {204, ""}},
        {"server error", {500, germany}},
        {"redirect", {302, germany}},
        {"body over 64 KiB", {200, R"({"country_code":"FR","pad":")" + QByteArray(70 * 1024, 'x') + "\"}"}},
        {"body not UTF-8", {200, "{\"country_code\":\"FR\",\"x\":\"\xff\"}"}},
        {"country not two letters", {200, R"({"country":"France"})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        GeolocationBehindProxy proxy({
            {"http://geo-one.test/geoip", c.first},
            {"http://geo-two.test/", {200, germany}},
        });
        const auto result = lookup(proxy);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->countryCode, QStringLiteral("DE"));
    }
}

TEST_F(ExitRegionProbeServiceTest, NoneWhenNoProviderAnswersOrTheProxyIsGone) {
    GeolocationBehindProxy dropping({}); // drops every connection without an answer
    EXPECT_EQ(lookup(dropping), std::nullopt);
    EXPECT_EQ(dropping.requestLines().size(), 3);
    EXPECT_EQ(dropping.server().closedConnections(), dropping.server().acceptedConnections())
        << "every client closed its connections";

    quint16 closedPort = 0;
    {
        GeolocationBehindProxy gone({});
        closedPort = static_cast<quint16>(gone.port());
    }
    ExitRegionProbeService service(HttpExitRegionTransport(clients), providers());
    EXPECT_EQ(await(service.lookup(closedPort)), std::nullopt);
}


TEST_F(ExitRegionProbeServiceTest, ALookupOutlivesTheServiceThatStartedIt) {
    GeolocationBehindProxy proxy({
        {"http://geo-one.test/geoip", {200, "not json"}},
        {"http://geo-two.test/", {200, R"({"country_code":"nl"})"}},
    });
    auto service = std::make_unique<ExitRegionProbeService>(HttpExitRegionTransport(clients), providers());
    QCoro::Task<std::optional<ExitRegionProbeResult>> lookup = service->lookup(proxy.port());
    service.reset(); // the owner went away while the first request is under way
    const auto result = await(std::move(lookup));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->countryCode, QStringLiteral("NL"));
}

} // namespace
} // namespace tarvo::node
