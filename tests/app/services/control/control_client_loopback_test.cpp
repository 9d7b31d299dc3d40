// The client over the real HTTP client against servers on 127.0.0.1: what goes on the wire and
// how the real transport's failures map to the client's codes.
#include "services/control/control_exchange.hpp"
#include "control_test_support.hpp"
#include "base/http/curl_http_client.hpp"
#include "loopback_servers.hpp"
#include "base/time/system_clock.hpp"

#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>

namespace tarvo::control {
namespace {

using tarvo::testing::LoopbackHttpServer;
using tarvo::testing::ReceivedRequest;

// Runs ControlApiClient over the curl transport against loopback servers and checks both ends: the
// request the server received, and the value or error code the caller gets. A test gives the
// server a callback that writes the answer, builds a client for that server's URL, then awaits the
// operation or starts it and spins until a condition holds. Clients from realClient run on the
// system clock; where a limit has to expire, the fixture's clock is passed instead and advanced by
// hand. Failures handed to the request hook collect in the inherited reports vector, which is read
// once the operation has ended.
QByteArray headerOf(const ReceivedRequest &request, const QByteArray &name) {
    for (const auto &[key, value] : request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    // A missing header looks like an empty one here, which is enough because the expected values
    // are all non-empty.
    return {};
}

class ControlClientLoopbackTest : public testing::ControlClientTest {
protected:
    // Builds a client on the system clock, so the limits it keeps pass in real time. The hook
    // captures the fixture and appends to reports, so the client must not call it after the
    // fixture is gone.
    std::shared_ptr<ControlApiClient> realClient(const QByteArray &baseUrl, http::HttpClientSettings settings = {}) {
        ControlApiHooks hooks;
        hooks.onRequestFailure = [this](ControlRequestFailure failure) {
            reports.push_back(std::move(failure));
            return testing::finished();
        };
        return ControlApiClient::create(
            QUrl(QString::fromLatin1(baseUrl)),
            {std::make_shared<http::CurlHttpClientFactory>(std::move(settings)), std::make_shared<SystemClock>()},
            std::move(hooks));
    }
};

TEST_F(ControlClientLoopbackTest, SendsTheRequestOnTheWireAndReadsTheReply) {
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &) {
        LoopbackHttpServer::respond(socket, 200, R"({"device":{"id":"d1","name":"PC"}})",
                                    {"Content-Type: application/json"});
    });
    // The base URL's own path is dropped: "/ignored/" does not show up in the request line checked
    // below.
    const auto client = realClient(server.url("/ignored/"));
    const auto device = await(client->bindDeviceSession(QStringLiteral("access"), QStringLiteral("dev")));
    EXPECT_EQ(device.name, QStringLiteral("PC"));
    // Stops the test unless there is exactly one request, since the next line indexes the list.
    ASSERT_EQ(server.requests().size(), 1U);
    const auto &request = server.requests()[0];
    EXPECT_EQ(request.requestLine, "POST /api/v1/devices/session HTTP/1.1");
    EXPECT_EQ(headerOf(request, "authorization"), "Bearer access");
    EXPECT_EQ(headerOf(request, "accept"), "application/json");
    EXPECT_EQ(headerOf(request, "user-agent"), "Tarvo/1.0");
    EXPECT_EQ(headerOf(request, "content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.body, R"({"deviceToken":"dev"})");
}

TEST_F(ControlClientLoopbackTest, EnforcesTheReplyLimitOnARealBody) {
    // Builds valid JSON of exactly the given size: 8 bytes of head, the padding, then 2 closing
    // bytes. For 2'097'152 that is 2'097'142 times 'x'.
    const auto body = [](qsizetype size) {
        const QByteArray head = R"({"pad":")";
        return head + QByteArray(size - head.size() - 2, 'x') + "\"}";
    };
    LoopbackHttpServer server([&body](QTcpSocket &socket, const ReceivedRequest &request) {
        // The path picks the size: the catalog reply is exactly at the limit, the node list reply
        // one byte over it. Together they pin the limit as inclusive.
        LoopbackHttpServer::respond(socket, 200, body(request.path.endsWith("catalog") ? 2'097'152 : 2'097'153));
    });
    const auto client = realClient(server.url());
    EXPECT_NO_THROW(await(client->publicNodeDirectory()));
    EXPECT_EQ(controlFailureOf(client->listVPNNodes(QStringLiteral("D"))).code(), QStringLiteral("response_too_large"));
}

// A peer that trickles its reply a byte at a time never trips the idle limit, which restarts with
// every chunk; the whole exchange still ends at its overall limit, as a time-out.
TEST_F(ControlClientLoopbackTest, TricklingReplyEndsAtTheOverallLimit) {
    int trickled = 0;
    LoopbackHttpServer server([&trickled](QTcpSocket &socket, const ReceivedRequest &) {
        // Announces 400 body bytes and sends the first. At one byte per 5 ms the other 399 need
        // about two seconds, so the body is still incomplete when the test has seen its 20 bytes.
        socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{");
        // The socket owns the timer, so the ticks stop with the connection and the callback cannot
        // write to a destroyed socket.
        auto *trickle = new QTimer(&socket);
        QObject::connect(trickle, &QTimer::timeout, &socket, [&socket, &trickled] {
            socket.write(" ");
            ++trickled;
        });
        trickle->start(5);
    });
    // Uses the fixture's clock, so the overall limit passes only when the test advances it, while
    // the bytes still trickle in real time.
    const auto client = makeClient(QString::fromLatin1(server.url()),
                                   {std::make_shared<http::CurlHttpClientFactory>(), clock});
    const auto outcome = testing::started(client->me(QStringLiteral("A")));
    // Waits until body bytes are flowing before the clock moves, so that the time-out falls into
    // reading the reply and not into connecting.
    ASSERT_TRUE(spinUntil([&] { return trickled >= 10; }));
    clock->advance(kControlExchangeTimeout - std::chrono::milliseconds(1));
    // Ten more ticks give the client real time to act on the advanced clock; one millisecond short
    // of the limit it must still be waiting.
    ASSERT_TRUE(spinUntil([&] { return trickled >= 20; }));
    EXPECT_FALSE(outcome->done);

    // This last millisecond brings the clock exactly to the limit, which already counts as
    // expired.
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    try {
        std::rethrow_exception(outcome->error);
    } catch (const ControlApiException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("timeout"));
    } catch (...) {
        ADD_FAILURE() << "the exchange ended otherwise";
    }
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports.front().failureStage, QStringLiteral("read_response"));
    EXPECT_EQ(reports.front().transportErrorType, QStringLiteral("TimeoutException"));
    EXPECT_TRUE(spinUntil([&] { return server.closedConnections() == 1; })) << "the connection is dropped";
}

// An id must stay one path segment whatever it contains. Slashes, question marks and hashes are
// escaped, an existing percent sign is escaped again ("%2e" becomes "%252e"), and a line break
// becomes "%0D%0A", so it cannot start a new header line. Blanks around an id are kept, not
// trimmed.
TEST_F(ControlClientLoopbackTest, PutsEachIdOnTheWireAsOneEncodedPathSegment) {
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &) {
        LoopbackHttpServer::respond(socket, 200, "{}");
    });
    const auto client = realClient(server.url());
    const std::vector<std::pair<QString, QByteArray>> cases{
        {QStringLiteral("a/b"), "a%2Fb"},
        {QStringLiteral("../me"), "..%2Fme"},
        {QStringLiteral("%2e%2e"), "%252e%252e"},
        {QStringLiteral("x?y=1#z"), "x%3Fy%3D1%23z"},
        {QStringLiteral(" .. "), "%20..%20"},
        {QStringLiteral("ü\r\nHost: evil"), "%C3%BC%0D%0AHost%3A%20evil"},
    };
    for (const auto &[id, encoded] : cases) {
        SCOPED_TRACE(id.toStdString());
        await(client->removeDevice(QStringLiteral("A"), id));
        // One server serves all the cases, so the request of the current case is the last in its
        // list.
        EXPECT_EQ(server.requests().back().requestLine, "POST /api/v1/devices/" + encoded + "/remove HTTP/1.1");
    }
}

TEST_F(ControlClientLoopbackTest, EnforcesTheReplyLimitWhateverTheBodyFraming) {
    // A body of {"nodes":[],"pad":"xxx…"} of the given size.
    const auto body = [](qsizetype size) {
        // This head is 19 bytes, so a body of 2'097'152 carries 2'097'131 bytes of padding.
        const QByteArray head = R"({"nodes":[],"pad":")";
        return head + QByteArray(size - head.size() - 2, 'x') + "\"}";
    };
    // Frames the content as HTTP chunks: size in hex, data, and a closing chunk of size zero.
    // 2'097'152 bytes give 32 full chunks headed "10000"; one byte more adds a 33rd chunk headed
    // "1". The framing itself must not count towards the limit, or the first case would fail.
    const auto chunked = [](const QByteArray &content) {
        QByteArray wire;
        for (qsizetype at = 0; at < content.size(); at += 65536) {
            const QByteArray part = content.mid(at, 65536);
            wire += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        return wire + "0\r\n\r\n";
    };
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    struct Case {
        const char *name;
        QByteArray wire;
        bool closeAfter; // else the connection stays open
        // The expected failure code; empty means that the call must succeed.
        std::optional<QString> code;
    };
    // The cases that leave the connection open also show that the client decides from what it has
    // read. With 50'000'000 bytes announced and only 2'097'153 sent, waiting for the rest would
    // never end in the expected code.
    const std::vector<Case> cases{
        {"chunked, exactly the limit", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body(2'097'152)),
         false, std::nullopt},
        {"chunked, one byte more", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body(2'097'153)),
         false, QStringLiteral("response_too_large")},
        {"length announced beyond the limit, body still coming",
         head + "Content-Length: 50000000\r\n\r\n" + body(2'097'153), false, QStringLiteral("response_too_large")},
        {"connection closed before the announced length", head + "Content-Length: 5000\r\n\r\n{}", true,
         QStringLiteral("network_error")},
        {"chunk size that is not a number", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         false, QStringLiteral("network_error")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case keeps a broken or half-read connection from affecting the
        // next one.
        LoopbackHttpServer server([&c](QTcpSocket &socket, const ReceivedRequest &) {
            socket.write(c.wire);
            if (c.closeAfter) {
                socket.disconnectFromHost();
            }
        });
        const auto client = realClient(server.url());
        auto nodes = client->listVPNNodes(QStringLiteral("D"));
        if (c.code) {
            EXPECT_EQ(controlFailureOf(std::move(nodes)).code(), *c.code);
        } else {
            EXPECT_NO_THROW(await(std::move(nodes)));
        }
    }
}

TEST_F(ControlClientLoopbackTest, OperationsInFlightEndWellAfterTheirClientIsReleased) {
    // Every answer comes a little later, when the client's owner has let it go.
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &request) {
        // Picks the reply by path. The calls for the conversation and for the account both fall
        // through to the last one.
        const QByteArray body = request.path.contains("diagnostics") ? R"({"accepted":true,"incidentId":"i1"})"
                                : request.path.contains("region")    ? R"({"countryCode":"CN"})"
                                                                     : R"({"conversation":{"id":"c1"}})";
        // The socket is the timer's context, so nothing is written if the connection has gone by
        // then. The body is captured by value because the handler returns before the timer fires.
        QTimer::singleShot(50, &socket, [&socket, body] { LoopbackHttpServer::respond(socket, 200, body); });
    });
    auto client = realClient(server.url());
    const auto support =
        testing::started(client->supportConversation({QStringLiteral("A"), std::nullopt}, QStringLiteral("c1")));
    const auto upload = testing::started(client->uploadPublicAppIncident(json::parse(R"({"incidentId":"i1"})")));
    const auto region = testing::started(client->networkRegion());
    // {"conversation":…} is no account: the exchange succeeds and the account reader fails.
    const auto failing = testing::started(client->me(QStringLiteral("A")));
    // Drops the test's own reference while the four operations are unfinished, so they must keep
    // alive whatever they still need.
    client.reset();
    ASSERT_TRUE(spinUntil([&] { return support->done && upload->done && region->done && failing->done; }));
    EXPECT_FALSE(support->error);
    EXPECT_FALSE(upload->error);
    EXPECT_FALSE(region->error);
    EXPECT_TRUE(failing->error);
    // Four operations, four connections: none of them shares one with another.
    EXPECT_EQ(server.acceptedConnections(), 4);
}

TEST_F(ControlClientLoopbackTest, NetworkRegionPastItsLimitDropsTheConnectionMidBody) {
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &) {
        // Announces 100 bytes and sends 15, which leaves the client waiting in the middle of the
        // body.
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"countryCode\":"); // and no more
    });
    const auto client = ControlApiClient::create(
        QUrl(QString::fromLatin1(server.url())), {std::make_shared<http::CurlHttpClientFactory>(), clock});
    const auto region = testing::started(client->networkRegion());
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1U; }));
    // The condition is never true, so this simply runs the event loop for 50 ms, and the result is
    // ignored on purpose.
    spinUntil([] { return false; }, std::chrono::milliseconds(50)); // the head reaches the client
    EXPECT_FALSE(region->done);
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return region->done; }));
    // Running out of time is no error for this call: it completes normally, unlike the account
    // call in the trickling test.
    EXPECT_FALSE(region->error);
    EXPECT_TRUE(spinUntil([&] { return server.closedConnections() == 1; }));
}

TEST_F(ControlClientLoopbackTest, DoesNotFollowRedirects) {
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &) {
        LoopbackHttpServer::respond(socket, 302, "", {"Location: /api/v1/elsewhere"});
    });
    const auto failure = controlFailureOf(realClient(server.url())->me(QStringLiteral("A")));
    EXPECT_EQ(failure.code(), QStringLiteral("request_failed"));
    EXPECT_EQ(failure.httpStatus(), 302);
    // A single request shows that the Location was not followed; the 302 itself is the failure.
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(ControlClientLoopbackTest, ReportsARefusedConnectionAsASocketFailureWithItsSystemCode) {
    // Listening on port 0 obtains a free port, and closing the listener again leaves a port that
    // refuses connections.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const auto failure =
        controlFailureOf(realClient("http://127.0.0.1:" + QByteArray::number(port) + "/")->me(QStringLiteral("A")));
    EXPECT_EQ(failure.code(), QStringLiteral("network_error"));
    // No reply arrived, so there is no HTTP status to carry.
    EXPECT_FALSE(failure.httpStatus());
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].failureStage, QStringLiteral("connect"));
    EXPECT_EQ(reports[0].transportErrorType, QStringLiteral("SocketException"));
    EXPECT_EQ(reports[0].systemErrorCode, ECONNREFUSED);
    EXPECT_EQ(reports[0].targetHost, QStringLiteral("127.0.0.1"));
}

TEST_F(ControlClientLoopbackTest, RefusesAnUntrustedCertificateAsATlsError) {
    if (!QSslSocket::supportsSsl()) {
        GTEST_SKIP() << "Qt has no TLS backend for the test server";
    }
    const auto certificate = tarvo::testing::TestCertificate::create();
    ASSERT_TRUE(certificate.has_value()) << "openssl could not make a test certificate";
    // The handler would answer normally, so the failure below can only come from the TLS
    // handshake.
    LoopbackHttpServer server(
        [](QTcpSocket &socket, const ReceivedRequest &) {
            LoopbackHttpServer::respond(socket, 200, R"({"countryCode":"RU"})");
        },
        certificate->certificate, certificate->key);
    const auto failure = controlFailureOf(realClient(server.url())->me(QStringLiteral("A")));
    EXPECT_EQ(failure.code(), QStringLiteral("tls_error"));
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].transportErrorType, QStringLiteral("HandshakeException"));

#ifdef TARVO_DEV_BUILD
    // A development build trusts the development server's certificate when it is named.
    http::HttpClientSettings settings;
    // Same server and certificate as above; only this setting differs, so it is what makes the
    // call succeed.
    settings.extraCaFile = certificate->certificateFile;
    EXPECT_EQ(await(realClient(server.url(), settings)->networkRegion()), QStringLiteral("RU"));
#endif
}

} // namespace
} // namespace tarvo::control
