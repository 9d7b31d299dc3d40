// The real control client, built the way the application builds it, against the dev control
// server on 127.0.0.1: the demo flows end to end, and each failure the server can be told to
// show ending in the client's code while the next request still succeeds.
#include "services/control/control_api_client.hpp"
#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "control_test_support.hpp"
#include "demo_data.hpp"
#include "dev_client_settings.hpp"
#include "dev_control_server_process.hpp"
#include "base/errors/control_api_exception.hpp"
#include "impatient_transports.hpp"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tarvo::testing {
namespace {

using control::ControlApiClient;
using json::Json;
using namespace std::chrono_literals;

// Runs a ControlApiClient against a dev control server process over loopback, so a request crosses
// the real transport and comes back as a typed value or an error code. Each test gets a fresh
// fixture, and with it its own server, settings, admin client and signed-out client. A test
// usually signs in through signedInDevice(), which yields the tokens for the later calls, and may
// plant a server fault through addFault() beforehand. Outcomes are read from the returned values,
// from controlFailureOf(), and from the shared reports and networkAvailableCalls, which gather
// across a whole test unless it clears them.
class ControlClientIntegrationTest : public ControlClientTest {
protected:
    // The application's own composition: base URL and trusted CA from the development settings.
    ControlClientIntegrationTest() : _admin(_server) {
        // Built in the constructor body, when the server and the settings already exist, because
        // baseUrl() needs them.
        client = makeClient(baseUrl(), ControlApiClient::Services::standard());
    }

    // The same kDevServerTls flag picks the server's protocol here and the client's URL in
    // baseUrl(); the two must agree or no request gets through.
    static DevControlServerProcess::Options serverOptions() {
        DevControlServerProcess::Options options;
        options.tls = kDevServerTls;
        return options;
    }

    // A release build ignores the development settings; it is given the plain-HTTP URL.
    [[nodiscard]] QString baseUrl() const { return kDevServerTls ? control::officialControlBaseUrl() : _server.url(); }

    // ASSERT_EQ returns only from this helper, which is why it is void. If the server refuses the
    // fault, the test is marked failed but the caller carries on.
    void addFault(Json fault) {
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }

    // Signs the member in and registers a device; gives the access and device tokens.
    std::pair<QString, QString> signedInDevice(const QString &clientIdentifier) {
        // The name is sent with a space on each side, while the tests expect the bare kMember
        // back, so each sign-in also covers the trimming.
        const auto login = await(client->login(QStringLiteral(" %1 ").arg(QLatin1String(kMember)),
                                               QString::fromLatin1(kMemberPassword)));
        control::ControlDeviceRegistration registration;
        registration.clientIdentifier = clientIdentifier;
        registration.name = QStringLiteral("Test PC");
        registration.platform = QStringLiteral("windows");
        registration.systemVersion = QStringLiteral("Windows 11");
        registration.appVersion = QStringLiteral("1.5.3");
        registration.model = QStringLiteral("Desktop");
        const auto device = await(client->registerDevice(login.accessToken, registration));
        return {login.accessToken, device.deviceToken};
    }

    // Declaration order matters: the settings and the admin client are constructed from the
    // server, so it comes first and is destroyed after them.
    DevControlServerProcess _server{serverOptions()};
    DevClientSettings _settings{_server};
    ControlServerClient _admin;
    std::shared_ptr<ControlApiClient> client;
};

// One long session in which later steps rest on earlier ones: the tokens, the account's end date
// read before paying, the uploaded attempt's id and the number of conversation reads. Moving or
// adding a call can change what a later check sees.
TEST_F(ControlClientIntegrationTest, MemberSignsInLeasesNodesPaysAndAsksSupport) {
    const auto [access, device] = signedInDevice(QStringLiteral("flow-pc"));
    EXPECT_EQ(client->reportedUsername(), QString::fromLatin1(kMember));
    const auto user = await(client->me(access));
    EXPECT_EQ(user.username, QString::fromLatin1(kMember));
    EXPECT_TRUE(user.allowedUntil.has_value());
    EXPECT_EQ(await(client->bindDeviceSession(access, device)).name, QStringLiteral("Test PC"));

    const auto lease = await(client->acquireLease(device));
    ASSERT_TRUE(lease.allowed);
    // Asserted rather than expected, since the lease id is dereferenced for the renewal below.
    ASSERT_TRUE(lease.leaseId && lease.expiresAt && lease.graceEndsAt);
    ASSERT_EQ(lease.nodes.size(), 3U);
    for (const auto &node : lease.nodes) {
        EXPECT_EQ(QUrl(node.config).host(), QStringLiteral("127.0.0.1")) << node.config.toStdString();
    }
    // Renewing extends the same lease: the id must not change.
    EXPECT_EQ(await(client->renewLease(device, *lease.leaseId)).leaseId, lease.leaseId);
    const auto nodes = await(client->listVPNNodes(device));
    EXPECT_TRUE(nodes.allowed);
    EXPECT_EQ(nodes.nodes.size(), 3U);
    EXPECT_FALSE(await(client->publicNodeDirectory()).empty());

    const auto catalog = await(client->paymentCatalog(access));
    ASSERT_FALSE(catalog.plans.empty());
    ASSERT_FALSE(catalog.methods.empty());
    control::PaymentOrderRequest order;
    order.planId = catalog.plans[0].id;
    order.paymentMethod = catalog.methods[0].id;
    order.requestId = QStringLiteral("req-flow");
    const auto created = await(client->createPaymentOrder(access, order));
    EXPECT_EQ(created.status, QStringLiteral("pending"));
    ASSERT_TRUE(created.checkoutUrl.has_value());
    // Only the path of the checkout URL is used, as the admin client already knows the server.
    // This must come before the confirmation, which expects the order to have gone from pending to
    // paid.
    EXPECT_EQ(await(_admin.call("GET", QUrl(*created.checkoutUrl).path())).status, 200); // the user pays
    const auto paid = await(client->confirmPaymentOrder(access, created.number));
    EXPECT_EQ(paid.status, QStringLiteral("paid"));
    // The order remembers the end date from before the payment, so it is compared with the account
    // as me() gave it before the order was made.
    EXPECT_EQ(paid.allowedUntilBefore, user.allowedUntil);
    const auto orders = await(client->paymentOrders(access));
    ASSERT_FALSE(orders.empty());
    EXPECT_EQ(orders[0].number, created.number);

    // A failed attempt's record is acknowledged with its id and attached to a support message.
    const Json record{{"schemaVersion", 1},
                      {"attemptId", "attempt-flow"},
                      {"nodeId", "node-fra-1"},
                      {"result", "failure"},
                      {"errorCode", "core_start_failed"}};
    // Counted just before the upload, because earlier calls may have raised it; a successful
    // upload must leave the count where it was.
    const int availableBeforeUpload = networkAvailableCalls;
    await(client->uploadConnectionResult(device, record));
    EXPECT_EQ(networkAvailableCalls, availableBeforeUpload);
    control::SupportCredentials signedIn{access, std::nullopt};
    control::SupportMessageDraft message;
    message.content = QStringLiteral("  It does not connect  ");
    message.clientRequestId = QStringLiteral("c-flow");
    // Must equal the attemptId of the record uploaded above; the conversation then lists that
    // record among its diagnostics.
    message.diagnosticId = QStringLiteral("attempt-flow");
    const auto sent = await(client->sendSupportMessage(signedIn, message));
    ASSERT_TRUE(sent.id.has_value());
    ASSERT_EQ(sent.messages.size(), 1U); // the automatic reply comes with the second read
    EXPECT_EQ(sent.messages[0].body, QStringLiteral("It does not connect"));
    EXPECT_EQ(sent.aiState, QStringLiteral("processing"));
    ASSERT_FALSE(sent.diagnostics.empty());
    EXPECT_EQ(sent.diagnostics[0].id, QStringLiteral("attempt-flow"));
    ASSERT_FALSE(sent.issues.empty());
    await(client->sendSupportIssueFeedback(signedIn, *sent.id, sent.issues[0].id, true));
    await(client->markSupportRead(signedIn, *sent.id));
    // The replies count reads: the send returned one message, this first read still gives one, and
    // the next gives two with the state gone from processing to ready. A further read placed above
    // would shift these numbers.
    EXPECT_EQ(await(client->supportConversation(signedIn, sent.id)).messages.size(), 1U);
    const auto reread = await(client->supportConversation(signedIn, sent.id));
    EXPECT_EQ(reread.id, sent.id);
    EXPECT_EQ(reread.messages.size(), 2U);
    EXPECT_EQ(reread.aiState, QStringLiteral("ready"));

    const auto inbox = await(client->notifications(access));
    // The inbox may be empty, so marking a single message is optional; marking all must bring the
    // unread count to 0 either way.
    if (!inbox.messages.empty()) {
        await(client->markNotificationRead(access, inbox.messages[0].id));
    }
    await(client->markAllNotificationsRead(access));
    EXPECT_EQ(await(client->notifications(access)).unreadCount, 0);
    EXPECT_EQ(await(client->networkRegion()), std::nullopt); // the demo data names no region

    control::ClientUpdateQuery query{QStringLiteral("windows"), QStringLiteral("x64"), QStringLiteral("1.5.0"), 60,
                                     QStringLiteral("install-1")};
    // The query names 1.5.0 as the installed version and the server offers 1.5.3, so an update
    // with an artifact is due.
    const auto update = await(client->checkClientUpdate(query));
    EXPECT_TRUE(update.updateAvailable);
    ASSERT_TRUE(update.artifact.has_value());
    EXPECT_EQ(update.version, QStringLiteral("1.5.3"));

    await(client->logout(access));
    EXPECT_FALSE(client->reportedUsername());
    // Logging out ends the token on the server as well, so the old one now gets 401.
    EXPECT_EQ(controlFailureOf(client->me(access)).httpStatus(), 401);
    // Nothing clears the reports in this test, so a single entry also shows that no earlier step
    // of the flow was reported as a failure.
    EXPECT_TRUE(reports.size() == 1U && reports[0].endpoint == QStringLiteral("/api/v1/me"));
    EXPECT_GT(networkAvailableCalls, 0);
}

TEST_F(ControlClientIntegrationTest, EachDiagnosticUploadIsAcknowledgedWithItsRecordsId) {
    const QString device = signedInDevice(QStringLiteral("diag-pc")).second;
    using Upload = std::function<QCoro::Task<void>(Json)>;
    // Each entry pairs an upload with the field that carries its record's id: attemptId for
    // connection results, incidentId for the other three. The public upload takes no device token.
    const std::vector<std::pair<const char *, Upload>> uploads{
        {"attemptId", [&](Json r) { return client->uploadConnectionResult(device, std::move(r)); }},
        {"incidentId", [&](Json r) { return client->uploadAppIncident(device, std::move(r)); }},
        {"incidentId", [&](Json r) { return client->uploadDiagnosticIncident(device, std::move(r)); }},
        {"incidentId", [&](Json r) { return client->uploadPublicAppIncident(std::move(r)); }},
    };
    for (const auto &[idKey, upload] : uploads) {
        SCOPED_TRACE(idKey);
        EXPECT_NO_THROW(await(upload(Json{{"schemaVersion", 1}, {idKey, "id-1"}, {"metadata", Json::object()}})));
        // A record without its id is refused by the server.
        EXPECT_EQ(controlFailureOf(upload(Json{{"schemaVersion", 1}})).code(), QStringLiteral("invalid_input"));
    }
    // The four refused uploads threw, yet none was reported, unlike a failing me().
    EXPECT_TRUE(reports.empty());
}

TEST_F(ControlClientIntegrationTest, GuestStartsAConversationAndReadsItWithItsToken) {
    // Without credentials the server opens a guest conversation and hands out a token, the only
    // credential used to read and write it below.
    const auto created = await(client->createSupportConversation({}));
    ASSERT_TRUE(created.id && created.guestToken);
    control::SupportCredentials guest{std::nullopt, *created.guestToken};
    control::SupportMessageDraft message;
    message.content = QStringLiteral("hello");
    message.conversationId = created.id;
    EXPECT_FALSE(await(client->sendSupportMessage(guest, message)).messages.empty());
    EXPECT_EQ(await(client->supportConversation(guest, created.id)).id, created.id);
    // Knowing the conversation's id is not enough: without the token the read is refused.
    EXPECT_EQ(controlFailureOf(client->supportConversation({}, created.id)).httpStatus(), 401);
}

TEST_F(ControlClientIntegrationTest, EachInjectedFailureEndsInItsCodeAndTheNextRequestSucceeds) {
    const auto [access, device] = signedInDevice(QStringLiteral("fault-pc"));
    // The slow answer is met by a client that waits less for it, not by a long wait.
    const auto standard = ControlApiClient::Services::standard();
    // Shares the standard clock and wraps the standard transports; its failures land in the same
    // reports as those of the ordinary client.
    const auto impatient = makeClient(baseUrl(), {std::make_shared<ImpatientTransports>(standard.transports), standard.clock});
    struct Case {
        const char *name;
        Json fault;
        QString code;
        std::optional<int> httpStatus;
        QString stage;
        QString transportErrorType;
    };
    // The status alone does not settle the code: a bare 503 is internal_error, but a 502 with an
    // HTML body fails in parsing and becomes invalid_response, still carrying 502. The oversized
    // answer is one byte above 2 * 1024 * 1024 = 2,097,152 and ends without a status.
    const std::vector<Case> cases = {
        {"slow", Json{{"kind", "slow"}, {"delayMs", 10'000}}, "timeout", std::nullopt, "wait_response",
         "TimeoutException"},
        {"5xx", Json{{"kind", "status"}, {"status", 503}}, "internal_error", 503, "response_status",
         "ControlApiException"},
        {"5xx page", Json{{"kind", "status"}, {"status", 502}, {"body", "<html>bad gateway</html>"}},
         "invalid_response", 502, "parse_response", "ControlApiException"},
        {"malformed json", Json{{"kind", "malformed_json"}}, "invalid_response", 200, "parse_response",
         "ControlApiException"},
        {"oversized", Json{{"kind", "oversized"}, {"bytes", 2'097'153}}, "response_too_large", std::nullopt,
         "read_response", "ControlApiException"},
        {"401", Json{{"kind", "unauthorized"}}, "unauthorized", 401, "response_status", "ControlApiException"},
        {"dropped", Json{{"kind", "drop"}}, "network_error", std::nullopt, "wait_response", "SocketException"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the size check below counts this case's report alone.
        reports.clear();
        Json fault = c.fault;
        fault["route"] = "/api/v1/me";
        // One use: the failing call consumes the fault, which lets the closing me() of the same
        // round succeed.
        fault["times"] = 1;
        addFault(fault);
        const auto &used = c.code == QLatin1String("timeout") ? impatient : client;
        const auto failure = controlFailureOf(used->me(access));
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.httpStatus(), c.httpStatus);
        ASSERT_EQ(reports.size(), 1U);
        EXPECT_EQ(reports[0].endpoint, QStringLiteral("/api/v1/me"));
        EXPECT_EQ(reports[0].failureStage, c.stage);
        EXPECT_EQ(reports[0].transportErrorType, c.transportErrorType);
        // The impatient client borrows the access token and never logs in itself, so the name is
        // compared with the client used, not with kMember.
        EXPECT_EQ(reports[0].reportedUsername, used->reportedUsername());
        EXPECT_EQ(reports[0].targetHost, QStringLiteral("127.0.0.1"));
        // Nothing else is broken: the same call goes through.
        EXPECT_EQ(await(client->me(access)).username, QString::fromLatin1(kMember));
    }

    // A body of exactly the limit is read (and then is not an account).
    addFault(Json{{"route", "/api/v1/vpn/catalog"}, {"kind", "oversized"}, {"bytes", 2'097'152}, {"times", 1}});
    // An empty list instead of an exception shows that 2,097,152 bytes are accepted, where one
    // byte more ended in response_too_large above.
    EXPECT_TRUE(await(client->publicNodeDirectory()).empty());

    // A revoked device is told by the lease, which names the reason; the account still works.
    addFault(Json{{"route", "/api/v1/vpn/lease"}, {"kind", "revoked_device"}, {"times", 1}});
    // A refusal is an ordinary answer with allowed false and a reason, not an exception.
    const auto refused = await(client->acquireLease(device));
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.reason, QStringLiteral("device_revoked"));
    // The fault covered one call on the lease route, yet the node list is refused too: the device
    // stays revoked on the server.
    EXPECT_EQ(await(client->listVPNNodes(device)).reason, QStringLiteral("device_revoked"));
    EXPECT_EQ(await(client->me(access)).username, QString::fromLatin1(kMember));
}

TEST_F(ControlClientIntegrationTest, SupportReadIsTriedAgainAfterEachGatewayFailure) {
    const QString access = signedInDevice(QStringLiteral("retry-pc")).first;
    // Real transports with the test's clock: requests truly travel, but the pauses between tries
    // pass only when the test advances the clock.
    const auto patient = makeClient(baseUrl(), {ControlApiClient::Services::standard().transports, clock});
    const control::SupportCredentials signedIn{access, std::nullopt};
    const auto conversation = await(patient->createSupportConversation(signedIn)).id;
    ASSERT_TRUE(conversation.has_value());
    // Two failures, so the third try is the one that succeeds.
    addFault(Json{{"route", "/api/v1/support/conversation/{id}"}, {"kind", "status"}, {"status", 503}, {"times", 2}});
    std::optional<control::SupportConversationSnapshot> snapshot;
    std::exception_ptr error;
    // Started without being awaited, because the test itself has to move the clock while the read
    // is pending. The task is moved into the coroutine's own parameter; the result and the error
    // go to locals declared before it. An exception is kept there, since nobody awaits the outer
    // task.
    [](QCoro::Task<control::SupportConversationSnapshot> task, auto &out, std::exception_ptr &failure)
        -> QCoro::Task<void> {
        try {
            out.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
    }(patient->supportConversation(signedIn, conversation), snapshot, error);

    // After each failed try the read sleeps on the clock: 1 s, then 2 s (each try itself has its
    // overall limit on the clock too).
    for (const auto pause : {1s, 2s}) {
        // Waits for the pause to be the nearest timer, which happens only once the try has failed
        // over the real connection.
        ASSERT_TRUE(spinUntil([&] { return clock->untilNextTimer() == std::optional<Duration>(pause); }));
        // Stops 1 ms short to show that the pause is not cut: for 1 s the clock moves 999 ms, 1 ms
        // remains, and the last step releases the next try.
        clock->advance(pause - 1ms);
        EXPECT_EQ(clock->untilNextTimer(), std::optional<Duration>(1ms));
        clock->advance(1ms);
    }
    ASSERT_TRUE(spinUntil([&] { return snapshot || error; }));
    ASSERT_FALSE(error);
    EXPECT_EQ(snapshot->id, conversation);
    // Failures that a later try makes good are not reported.
    EXPECT_TRUE(reports.empty());
}

TEST_F(ControlClientIntegrationTest, AServerThatIsNotTrustedIsATlsError) {
    if (!kDevServerTls) {
        GTEST_SKIP() << "a release build speaks plain HTTP to the loopback server";
    }
    // Must come before the new client is made. The fixture's client was built while the variable
    // was set and still reaches the server below, so the failure comes from the missing CA and not
    // from the server.
    qunsetenv("TARVO_DEV_CA_FILE");
    const auto untrusting = makeClient(baseUrl(), ControlApiClient::Services::standard());
    EXPECT_EQ(controlFailureOf(untrusting->me(QStringLiteral("A"))).code(), QStringLiteral("tls_error"));
    EXPECT_FALSE(await(client->publicNodeDirectory()).empty());
}

} // namespace
} // namespace tarvo::testing
