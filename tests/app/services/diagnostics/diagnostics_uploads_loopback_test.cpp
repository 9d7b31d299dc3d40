// Uploads through the real control client and HTTP client against servers on 127.0.0.1.
#include "services/diagnostics/diagnostics_runtime.hpp"

#include "base/errors/control_api_exception.hpp"
#include "base/http/curl_http_client.hpp"
#include "loopback_servers.hpp"
#include "qt_app_fixture.hpp"
#include "base/testing/fake_clock.hpp"
#include "base/testing/fixed_random.hpp"
#include "base/time/system_clock.hpp"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using json::Json;
using tarvo::testing::LoopbackHttpServer;
using tarvo::testing::ReceivedRequest;

// Unlike the tests with a fake upload client, these send real HTTP requests, while the runtime and
// its retries still follow the fake clock. A retry therefore fires only after clock.advance(),
// however long a request takes.
class DiagnosticsUploadsLoopbackTest : public testing::QtAppTest {
protected:
    // The client gets the system clock and not the fixture's fake one, so its own timing does not
    // depend on the test moving the clock.
    static std::shared_ptr<control::ControlApiClient> clientFor(const QByteArray &baseUrl) {
        return control::ControlApiClient::create(
            QUrl(QString::fromLatin1(baseUrl)),
            {std::make_shared<http::CurlHttpClientFactory>(http::HttpClientSettings{}), std::make_shared<SystemClock>()});
    }
    int queuedFiles() const {
        return static_cast<int>(
            QDir(QDir(root.path()).filePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.json")}, QDir::Files).size());
    }
    void recordIncident() {
        await(runtime->recordAppIncident(67, QStringLiteral("1.5.3"), diagnostics::DiagnosticError(QStringLiteral("broke")),
                                         QStringLiteral("update_failed"), {}));
    }

    QTemporaryDir root;
    tarvo::testing::FakeClock clock;
    tarvo::testing::FixedRandom random;
    std::shared_ptr<DiagnosticsRuntime> runtime =
        DiagnosticsRuntime::fromDirectory(root.path(), QStringLiteral("Test OS"), clock, random);
};

TEST_F(DiagnosticsUploadsLoopbackTest, AnAcceptedRecordLeavesTheQueue) {
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &request) {
        const Json record = Json::parse(request.body.toStdString());
        // The receipt repeats the incident id from the request. An accepted record is removed only
        // if the id matches, as the next test shows.
        const Json receipt = {{"accepted", true}, {"incidentId", record["incidentId"]}};
        LoopbackHttpServer::respond(socket, 200, QByteArray::fromStdString(receipt.dump()),
                                    {"Content-Type: application/json"});
    });
    runtime->startUploads(67, QStringLiteral("1.5.3"), clientFor(server.url("/")));
    // The first walk is awaited on an empty queue, so the upload seen below is set off by
    // recordIncident() itself.
    await(runtime->flush());
    recordIncident();
    ASSERT_TRUE(spinUntil([&] { return queuedFiles() == 0 && !server.requests().empty(); }));
    // No device token was given, so the incident goes to the public address.
    EXPECT_EQ(server.requests()[0].requestLine, "POST /api/v1/diagnostics/public-app-incidents HTTP/1.1");
    EXPECT_FALSE(runtime->hasPendingRetry());
}

TEST_F(DiagnosticsUploadsLoopbackTest, AReceiptForAnotherRecordKeepsItQueued) {
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &) {
        // The status is 200 and "accepted" is true; only the id is wrong. That alone makes the
        // upload count as failed, so the file stays and a retry is armed.
        LoopbackHttpServer::respond(socket, 200, R"({"accepted":true,"incidentId":"someone-else"})",
                                    {"Content-Type: application/json"});
    });
    runtime->startUploads(67, QStringLiteral("1.5.3"), clientFor(server.url("/")));
    await(runtime->flush());
    recordIncident();
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); }));
    EXPECT_EQ(queuedFiles(), 1);
}

TEST_F(DiagnosticsUploadsLoopbackTest, AServerThatIsDownKeepsTheRecordForARetry) {
    // Listening briefly makes the system pick a free port. Once the probe is closed nothing should
    // answer there, so the connection is refused without a wait.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    runtime->startUploads(67, QStringLiteral("1.5.3"), clientFor("http://127.0.0.1:" + QByteArray::number(port) + "/"));
    await(runtime->flush());
    recordIncident();
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); }));
    EXPECT_EQ(queuedFiles(), 1);
    // The first failure armed a retry of 5 s, and this value is already the delay that would
    // follow it.
    EXPECT_EQ(runtime->currentRetryDelay(), std::chrono::seconds(10));
    // The notice drops the pending retry within the call itself, which is why the next check needs
    // no polling. The new walk fails as well and arms a retry again.
    runtime->notifyNetworkAvailable();
    EXPECT_FALSE(runtime->hasPendingRetry()) << "an unreachable server is retried as soon as the network is back";
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); }));
}

#ifdef TARVO_DEV_BUILD // only a development build may be pointed at a local control server
// The application's control client reports its failures to the runtime and tells it when the
// network works again.
TEST_F(DiagnosticsUploadsLoopbackTest, TheApplicationClientFeedsItsHooksIntoTheRuntime) {
    // Sign-in is refused and any other request succeeds, so one server can produce both the
    // failure hook and the network hook.
    LoopbackHttpServer control([](QTcpSocket &socket, const ReceivedRequest &request) {
        if (request.path.startsWith("/api/v1/login")) {
            LoopbackHttpServer::respond(socket, 401, R"({"error":{"code":"invalid_credentials","message":"no"}})",
                                        {"Content-Type: application/json"});
        } else {
            LoopbackHttpServer::respond(socket, 200, R"({"available":false})", {"Content-Type: application/json"});
        }
    });
    // The variable is set only around createControlApiClient(), so the address has to be read
    // during that call.
    qputenv("TARVO_DEV_CONTROL_URL", control.url("/"));
    const auto client = runtime->createControlApiClient();
    qunsetenv("TARVO_DEV_CONTROL_URL");

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 deadPort = probe.serverPort();
    probe.close();
    // Uploads use a second client aimed at a dead port, separate from the application client under
    // test. The sign-in incident therefore stays queued and keeps the retries going.
    runtime->startUploads(67, QStringLiteral("1.5.3"),
                          clientFor("http://127.0.0.1:" + QByteArray::number(deadPort) + "/"));
    await(runtime->flush());

    EXPECT_THROW(await(client->login(QStringLiteral(" bob "), QStringLiteral("pw"))), ControlApiException);
    const QStringList lines = await(runtime->log().tail());
    // One refused sign-in gives exactly one warning, although the test itself never calls the
    // runtime to report it.
    ASSERT_EQ(lines.filter(QStringLiteral("\"control_request_failed\"")).size(), 1);
    EXPECT_TRUE(lines.filter(QStringLiteral("\"control_request_failed\"")).first().contains(
        QStringLiteral(R"("reason":"invalid_credentials")")));
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry(); })) << "the login incident failed to upload";
    // Fires the first retry, which fails and arms one of 10 s, leaving 20 s as the next delay. The
    // higher value is needed to make the later reset visible.
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry() && runtime->currentRetryDelay() == std::chrono::seconds(20); }));

    (void)await(client->registrationTrialOffer());
    // The value can drop from 20 s to 10 s only if the delays began again: the successful request
    // led to a new walk, whose failure armed 5 s.
    ASSERT_TRUE(spinUntil([&] { return runtime->hasPendingRetry() && runtime->currentRetryDelay() == std::chrono::seconds(10); }))
        << "the success started the retries again at 5 s";
    // The successful request adds no record, so only the sign-in incident is left.
    EXPECT_EQ(queuedFiles(), 1);
}
#endif

} // namespace
} // namespace tarvo::platforms
