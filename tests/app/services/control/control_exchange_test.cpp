// How one operation runs: stages, failure mapping, the reply limit, support-read retries, the
// failure and network hooks, and the network-region call.
#include "control_test_support.hpp"

#include "base/errors/control_api_exception.hpp"

namespace tarvo::control {
namespace {

using namespace std::chrono_literals;
using http::HttpException;
using http::HttpFailureKind;
using testing::discarded;
using testing::ScriptedReply;
using testing::started;

// The body starts with a fragment of JSON and then fails, so the failure comes after part of the
// reply has arrived. That is what makes the table below expect the stage read_response, where the
// same failure kind given to failingOpen is expected as wait_response.
ScriptedReply failingBody(HttpException failure) {
    ScriptedReply reply;
    reply.chunks = {"{\"par"};
    reply.bodyFailure = std::move(failure);
    return reply;
}

// GoogleTest builds a new fixture for each test, so the transport log, reports and hook counter
// start afresh there. Within one test they accumulate across table rows, which is why loops clear
// the reports or compare with an earlier count.
class ControlExchangeTest : public testing::ControlClientTest {};

// Each row queues one scripted reply, calls me() and checks the failure twice: as the caller
// receives it and as the failure hook reports it. Both must agree on code and status, while stage,
// transport error type and system error code are read from the report.
TEST_F(ControlExchangeTest, MapsEveryFailureToItsCodeAndReportsWhereItHappened) {
    struct Case {
        const char *name;
        ScriptedReply reply;
        QString code;
        QString message;
        // Set once a reply was read to its end, even if its text then fails to parse: the HTML
        // page keeps 502 and the invalid UTF-8 keeps 200. Failures while connecting, sending,
        // waiting or reading the body carry no status.
        std::optional<int> httpStatus;
        // The stage depends on more than the failure kind. A responseTimeout is expected as
        // wait_response by default, as send_request when the last HttpException argument is false,
        // and as read_response when it comes from the body.
        QString stage;
        QString transportErrorType;
        // Expected only in rows whose type is SocketException, and there only if the failure
        // carried a code. Code 110 is kept for connectTimeout but dropped for openTimeout, which
        // becomes a TimeoutException, and the 5 of the malformed reply is dropped too.
        std::optional<int> systemErrorCode;
    };
    // These texts are compared exactly, so rewording one in the client means changing it here.
    // Rows whose error envelope has a usable message expect the server's text instead, such as
    // "slow" or "down".
    const QString network = QStringLiteral("无法连接控制服务器。");
    const QString timeout = QStringLiteral("控制服务器响应超时。");
    const QString refused = QStringLiteral("控制服务器拒绝了请求。");
    const QString invalid = QStringLiteral("控制服务器响应格式无效。");
    // The two connection limits differ only in their kind: connectTimeout and openTimeout carry
    // the same numbers, 28 and 110, yet the first must give network_error and the second timeout.
    // A mapping that looked at the numbers alone could not tell them apart.
    const std::vector<Case> cases{
        {"name lookup", ScriptedReply::failingOpen(HttpException(HttpFailureKind::dns, {})),
         QStringLiteral("network_error"), network, std::nullopt, QStringLiteral("connect"),
         QStringLiteral("SocketException"), std::nullopt},
        {"connection refused",
         ScriptedReply::failingOpen(HttpException(HttpFailureKind::connectionRefused, {}, 7, 111)),
         QStringLiteral("network_error"), network, std::nullopt, QStringLiteral("connect"),
         QStringLiteral("SocketException"), 111},
        {"no connection within 10 s",
         ScriptedReply::failingOpen(HttpException(HttpFailureKind::connectTimeout, {}, 28, 110)),
         QStringLiteral("network_error"), network, std::nullopt, QStringLiteral("connect"),
         QStringLiteral("SocketException"), 110},
        {"not open within 12 s", ScriptedReply::failingOpen(HttpException(HttpFailureKind::openTimeout, {}, 28, 110)),
         QStringLiteral("timeout"), timeout, std::nullopt, QStringLiteral("connect"),
         QStringLiteral("TimeoutException"), std::nullopt},
        {"TLS handshake", ScriptedReply::failingOpen(HttpException(HttpFailureKind::tls, {})),
         QStringLiteral("tls_error"), QStringLiteral("无法建立与控制服务器的安全连接。"), std::nullopt,
         QStringLiteral("connect"), QStringLiteral("HandshakeException"), std::nullopt},
        {"no reply within 20 s", ScriptedReply::failingOpen(HttpException(HttpFailureKind::responseTimeout, {})),
         QStringLiteral("timeout"), timeout, std::nullopt, QStringLiteral("wait_response"),
         QStringLiteral("TimeoutException"), std::nullopt},
        {"closed before the reply",
         ScriptedReply::failingOpen(HttpException(HttpFailureKind::connectionReset, {}, 56, 104)),
         QStringLiteral("network_error"), network, std::nullopt, QStringLiteral("wait_response"),
         QStringLiteral("SocketException"), 104},
        {"reset while the request is written",
         ScriptedReply::failingOpen(HttpException(HttpFailureKind::connectionReset, {}, 55, 32, false)),
         QStringLiteral("network_error"), network, std::nullopt, QStringLiteral("send_request"),
         QStringLiteral("SocketException"), 32},
        {"no reply while the request is written",
         ScriptedReply::failingOpen(HttpException(HttpFailureKind::responseTimeout, {}, 0, std::nullopt, false)),
         QStringLiteral("timeout"), timeout, std::nullopt, QStringLiteral("send_request"),
         QStringLiteral("TimeoutException"), std::nullopt},
        {"malformed reply", ScriptedReply::failingOpen(HttpException(HttpFailureKind::protocol, {}, 8, 5)),
         QStringLiteral("network_error"), network, std::nullopt, QStringLiteral("wait_response"),
         QStringLiteral("HttpException"), std::nullopt},
        {"body pause over 20 s", failingBody(HttpException(HttpFailureKind::responseTimeout, {})),
         QStringLiteral("timeout"), timeout, std::nullopt, QStringLiteral("read_response"),
         QStringLiteral("TimeoutException"), std::nullopt},
        {"body cut off", failingBody(HttpException(HttpFailureKind::connectionReset, {}, 56, 104)),
         QStringLiteral("network_error"), network, std::nullopt, QStringLiteral("read_response"),
         QStringLiteral("SocketException"), 104},
        {"HTML error page", ScriptedReply::json(502, "<html>Bad gateway</html>"), QStringLiteral("invalid_response"),
         invalid, 502, QStringLiteral("parse_response"), QStringLiteral("ControlApiException"), std::nullopt},
        {"invalid UTF-8", ScriptedReply::json(200, "{\"a\":\"\xff\"}"), QStringLiteral("invalid_response"), invalid,
         200, QStringLiteral("parse_response"), QStringLiteral("ControlApiException"), std::nullopt},
        {"401 without body", ScriptedReply::json(401, ""), QStringLiteral("request_failed"), refused, 401,
         QStringLiteral("response_status"), QStringLiteral("ControlApiException"), std::nullopt},
        {"server envelope", ScriptedReply::json(429, R"({"error":{"code":"rate_limited","message":"slow"}})"),
         QStringLiteral("rate_limited"), QStringLiteral("slow"), 429, QStringLiteral("response_status"),
         QStringLiteral("ControlApiException"), std::nullopt},
        {"envelope without code", ScriptedReply::json(500, R"({"error":{"message":"down"}})"),
         QStringLiteral("request_failed"), QStringLiteral("down"), 500, QStringLiteral("response_status"),
         QStringLiteral("ControlApiException"), std::nullopt},
        {"error that is a text", ScriptedReply::json(404, R"({"error":"missing"})"), QStringLiteral("request_failed"),
         refused, 404, QStringLiteral("response_status"), QStringLiteral("ControlApiException"), std::nullopt},
        {"redirect", ScriptedReply::json(302, ""), QStringLiteral("request_failed"), refused, 302,
         QStringLiteral("response_status"), QStringLiteral("ControlApiException"), std::nullopt},
        // A refused authorisation stays a ControlApiException with its status however odd its
        // envelope, so the sign-out that depends on it still happens.
        {"401 with a numeric code", ScriptedReply::json(401, R"({"error":{"code":401,"message":["x"]}})"),
         QStringLiteral("request_failed"), refused, 401, QStringLiteral("response_status"),
         QStringLiteral("ControlApiException"), std::nullopt},
        {"403 with a list body", ScriptedReply::json(403, R"([1,2])"), QStringLiteral("request_failed"), refused, 403,
         QStringLiteral("response_status"), QStringLiteral("ControlApiException"), std::nullopt},
    };
    const auto client = makeClient();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second row would find two reports and fail the size check below.
        reports.clear();
        transport->add(c.reply);
        const auto failure = controlFailureOf(client->me(QStringLiteral("A")));
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.httpStatus(), c.httpStatus);
        // A fatal assertion, because front() on an empty vector is undefined. It ends the whole
        // test, so rows after a missing report do not run.
        ASSERT_EQ(reports.size(), 1U);
        const auto &report = reports.front();
        EXPECT_EQ(report.method, QStringLiteral("GET"));
        EXPECT_EQ(report.endpoint, QStringLiteral("/api/v1/me"));
        EXPECT_EQ(report.exception.code(), c.code);
        EXPECT_EQ(report.exception.httpStatus(), c.httpStatus);
        EXPECT_EQ(report.failureStage, c.stage);
        EXPECT_EQ(report.targetHost, QStringLiteral("control.test"));
        EXPECT_EQ(report.transportErrorType, c.transportErrorType);
        EXPECT_EQ(report.systemErrorCode, c.systemErrorCode);
    }
    // Checked once over the whole table: however a request failed, its transport client must have
    // been closed. The network hook must also stay silent, including for rows such as 401 or 429
    // where the server did answer.
    EXPECT_EQ(transport->log().clientsClosed, transport->log().clientsCreated);
    EXPECT_EQ(networkAvailableCalls, 0);
}

// Here the caller gets the TypeException itself, while the report wraps it in a
// ControlApiException with a general code and message. Compare the 401 row with a numeric code in
// the table above: a wrongly typed envelope on 401 must still give a ControlApiException with its
// status, but on 400 it does not.
TEST_F(ControlExchangeTest, FormatErrorsOfTheReplyPassUnchangedAndAreReportedAsRequestFailed) {
    struct Case {
        const char *name;
        ScriptedReply reply;
        QString stage;
    };
    // The last row has a valid code and a wrong message type, so a good code does not excuse the
    // message from its type check. The first row fails earlier, in parse_response, although its
    // text is valid JSON.
    const std::vector<Case> cases{
        {"JSON that is not an object", ScriptedReply::json(200, "[1]"), QStringLiteral("parse_response")},
        {"envelope code of another type", ScriptedReply::json(400, R"({"error":{"code":7}})"),
         QStringLiteral("response_status")},
        {"envelope message of another type", ScriptedReply::json(500, R"({"error":{"code":"x","message":false}})"),
         QStringLiteral("response_status")},
    };
    const auto client = makeClient();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        transport->add(c.reply);
        EXPECT_THROW(await(client->me(QStringLiteral("A"))), TypeException);
        ASSERT_EQ(reports.size(), 1U);
        EXPECT_EQ(reports[0].exception.code(), QStringLiteral("request_failed"));
        EXPECT_EQ(reports[0].exception.message(), QStringLiteral("控制服务器请求失败。"));
        // The replies did have statuses (200, 400 and 500), but a format error carries none, so
        // the report must not show one.
        EXPECT_FALSE(reports[0].exception.httpStatus());
        EXPECT_EQ(reports[0].transportErrorType, QStringLiteral("TypeException"));
        EXPECT_EQ(reports[0].failureStage, c.stage);
    }
}

// The limit is 2 * 1024 * 1024 = 2,097,152 bytes. Testing that size and the next one pins the
// comparison, so that a change from "greater than" to "at least" or back is noticed.
TEST_F(ControlExchangeTest, AcceptsExactlyTwoMebibytesOfReplyAndNotOneByteMore) {
    const auto client = makeClient();
    // {"nodes":[],"pad":"xxx…"} padded to the size, delivered in 64 KiB chunks.
    const auto replyOfSize = [](qsizetype size) {
        QByteArray body = R"({"nodes":[],"pad":")";
        // The 2 leaves room for the closing quote and brace. The opening text is 19 bytes, so a
        // size of 2,097,152 needs 2,097,131 letters: 19 + 2,097,131 + 2. The result stays valid
        // JSON, so the accepted case also gets through parsing.
        body += QByteArray(size - body.size() - 2, 'x') + "\"}";
        ScriptedReply reply;
        // The accepted body fills exactly 32 chunks of 65,536 bytes. The oversized one has a 33rd
        // chunk of a single byte, for which mid() returns just what is left, so the limit is
        // crossed only on that chunk.
        for (qsizetype at = 0; at < body.size(); at += 65536) {
            reply.chunks.push_back(body.mid(at, 65536));
        }
        return reply;
    };
    transport->add(replyOfSize(2'097'152));
    EXPECT_NO_THROW(await(client->listVPNNodes(QStringLiteral("D"))));
    EXPECT_EQ(transport->log().streamsDroppedEarly, 0);

    auto oversized = replyOfSize(2'097'153);
    // The byte over the limit is already in the chunk before this one. This extra chunk leaves
    // something unread, so that stopping at the limit can be told apart from reading the body to
    // its end.
    oversized.chunks.push_back("more bytes after the limit");
    transport->add(oversized);
    const auto failure = controlFailureOf(client->listVPNNodes(QStringLiteral("D")));
    EXPECT_EQ(failure.code(), QStringLiteral("response_too_large"));
    EXPECT_EQ(failure.message(), QStringLiteral("控制服务器响应过大。"));
    EXPECT_FALSE(failure.httpStatus());
    // Reading stopped at the limit: the rest of the body was dropped with the connection.
    EXPECT_EQ(transport->log().streamsDroppedEarly, 1);
}

// The attempts fall at 0, 1000 and 3000 ms on the test clock. Stepping to one millisecond before
// each retry and then over it proves that a request is sent neither early nor late.
TEST_F(ControlExchangeTest, TriesASupportReadThreeTimesOnGatewayFailuresWithOneAndTwoSecondPauses) {
    const auto client = makeClient();
    for (int i = 0; i < 3; ++i) {
        transport->add(ScriptedReply::json(503, R"({"error":{"code":"unavailable"}})"));
    }
    // The operation is started but not awaited, because it can finish only when the test moves the
    // clock. The first request goes out at once, before any time has passed.
    const auto outcome =
        started(client->supportConversation({QStringLiteral("A"), std::nullopt}, QStringLiteral("c1")));
    EXPECT_EQ(transport->log().requests.size(), 1U);
    clock->advance(999ms);
    EXPECT_EQ(transport->log().requests.size(), 1U);
    clock->advance(1ms);
    EXPECT_EQ(transport->log().requests.size(), 2U);
    // This pause counts from the second attempt at 1000 ms, so this step reaches 2999 ms and the
    // next one 3000 ms.
    clock->advance(1999ms);
    EXPECT_EQ(transport->log().requests.size(), 2U);
    clock->advance(1ms);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(transport->log().requests.size(), 3U);
    // A finished operation must leave no timer armed on the clock, whether from a pause or from a
    // time limit.
    EXPECT_EQ(clock->activeTimers(), 0U);
    try {
        std::rethrow_exception(outcome->error);
    } catch (const ControlApiException &e) {
        // The code comes from the envelope of the last 503, so running out of attempts does not
        // replace the server's error with one of the client's own.
        EXPECT_EQ(e.code(), QStringLiteral("unavailable"));
        EXPECT_EQ(e.httpStatus(), 503);
    }
    // One report for the whole operation, timed from its start and with the id redacted.
    ASSERT_EQ(reports.size(), 1U);
    // 1000 + 2000 ms of pauses. The value can be compared exactly because the scripted replies
    // take no time on the test clock.
    EXPECT_EQ(reports[0].durationMs, 3000);
    EXPECT_EQ(reports[0].endpoint, QStringLiteral("/api/v1/support/conversation/:id"));
}

// The status decides on the retry, not the body: the 502 page is not JSON and the 504 body is
// empty, yet both lead to another attempt. Neither may surface, since the third reply succeeds.
TEST_F(ControlExchangeTest, RetriesAnHtmlGatewayPageOfASupportReadAndThenSucceeds) {
    const auto client = makeClient();
    transport->add(ScriptedReply::json(502, "<html>gateway</html>"));
    transport->add(ScriptedReply::json(504, ""));
    transport->add(ScriptedReply::json(200, R"({"conversation":{"id":"c1","unreadCount":2}})"));
    const auto outcome = started(client->supportConversation({std::nullopt, QStringLiteral("g")}, std::nullopt));
    // One step covers both pauses, 1 s and then 2 s. The second timer is armed only while the
    // clock is already advancing, so the clock has to run timers added during the step.
    clock->advance(3s);
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(transport->log().requests.size(), 3U);
    // A failure that a later attempt makes good is not reported, and the network hook fires once
    // for the operation, not once per attempt.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(networkAvailableCalls, 1);
}

TEST_F(ControlExchangeTest, KeepsItsClientAliveUntilTheOperationEnds) {
    auto client = makeClient();
    transport->add(ScriptedReply::json(503, ""));
    transport->add(ScriptedReply::json(200, R"({"conversation":{"id":"c1"}})"));
    const auto outcome = started(client->supportConversation({QStringLiteral("A"), std::nullopt}, std::nullopt));
    // The operation is now waiting out its 1 s pause with the second request still to send. The
    // test gives up its handle here, so the running operation must itself keep alive what it needs
    // to go on.
    client.reset();
    clock->advance(1s);
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(transport->log().requests.size(), 2U);
}

// Each row breaks one condition for a retry: the call is a write, it is not a support call, the
// failure has no gateway status, or the status is 500, unlike the 502, 503 and 504 retried above.
TEST_F(ControlExchangeTest, RetriesNothingButSupportReadsOnGatewayStatuses) {
    const auto client = makeClient();
    struct Case {
        const char *name;
        ScriptedReply reply;
        // Stored as a function so that the request starts only when the row runs, after its reply
        // has been queued. The lambdas capture the client and credentials by reference, so both
        // must be declared before the table. The discarded() wrapper drops the results, giving all
        // rows one type.
        std::function<QCoro::Task<void>()> call;
    };
    const SupportCredentials guest{std::nullopt, QStringLiteral("g")};
    const std::vector<Case> cases{
        {"503 on a support write", ScriptedReply::json(503, ""),
         [&] { return discarded(client->createSupportConversation(guest)); }},
        {"503 on another read", ScriptedReply::json(503, ""),
         [&] { return discarded(client->me(QStringLiteral("A"))); }},
        {"socket failure on a support read",
         ScriptedReply::failingOpen(HttpException(HttpFailureKind::connectionRefused, {})),
         [&] { return discarded(client->supportConversation(guest, std::nullopt)); }},
        {"500 on a support read", ScriptedReply::json(500, ""),
         [&] { return discarded(client->supportConversation(guest, std::nullopt)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing over the rows, so each one is measured against the count before
        // it.
        const auto before = transport->log().requests.size();
        transport->add(c.reply);
        const auto outcome = started(c.call());
        // The clock is never advanced here. An operation that wanted to retry would still be
        // waiting in its pause, so being done at once already shows that none was planned.
        EXPECT_TRUE(outcome->done);
        EXPECT_TRUE(outcome->error);
        EXPECT_EQ(transport->log().requests.size(), before + 1);
    }
}

// Every call receives the same 500 and must pass it on to its caller. The rows differ only in
// whether the failure hook hears of it, and under which method and redacted endpoint.
TEST_F(ControlExchangeTest, ReportsOnlySignInAccountDeviceBindingAndSupportFailures) {
    const auto client = makeClient();
    const SupportCredentials guest{std::nullopt, QStringLiteral("g")};
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>()> call;
        // A new client call needs a row here that states its choice: an endpoint if its failures
        // are to be reported, none if they must stay out of the reports.
        std::optional<QString> endpoint; // none: never reported
        // The default serves the reported rows, of which only "me" overrides it. Rows without an
        // endpoint do not have their method checked.
        QString method = QStringLiteral("POST");
    };
    const std::vector<Case> cases{
        {"login", [&] { return discarded(client->login(QStringLiteral("a"), QStringLiteral("p"))); },
         QStringLiteral("/api/v1/login")},
        {"me", [&] { return discarded(client->me(QStringLiteral("A"))); }, QStringLiteral("/api/v1/me"),
         QStringLiteral("GET")},
        {"registerDevice", [&] { return discarded(client->registerDevice(QStringLiteral("A"), {})); },
         QStringLiteral("/api/v1/devices")},
        {"bindDeviceSession",
         [&] { return discarded(client->bindDeviceSession(QStringLiteral("A"), QStringLiteral("D"))); },
         QStringLiteral("/api/v1/devices/session")},
        {"sendSupportMessage",
         [&] {
             return discarded(client->sendSupportMessage(guest, {QStringLiteral("hi"), {}, {}, {}}));
         },
         QStringLiteral("/api/v1/support/messages")},
        {"sendSupportIssueFeedback",
         [&] { return client->sendSupportIssueFeedback(guest, QStringLiteral("c-9"), QStringLiteral("i-4"), true); },
         QStringLiteral("/api/v1/support/conversation/:id/issues/:id/feedback")},
        {"markSupportRead", [&] { return client->markSupportRead(guest, QStringLiteral("c-9")); },
         QStringLiteral("/api/v1/support/conversation/:id/read")},
        {"listDevices", [&] { return discarded(client->listDevices(QStringLiteral("A"))); }, std::nullopt},
        {"removeDevice", [&] { return client->removeDevice(QStringLiteral("A"), QStringLiteral("d1")); }, std::nullopt},
        {"register", [&] { return client->registerAccount({}, {}, {}, {}); }, std::nullopt},
        {"resetPassword", [&] { return client->resetPassword({}, {}, {}, {}); }, std::nullopt},
        {"email code", [&] { return discarded(client->sendEmailCodeTracked({}, std::nullopt)); }, std::nullopt},
        {"logout", [&] { return client->logout(QStringLiteral("A")); }, std::nullopt},
        {"lease", [&] { return discarded(client->acquireLease(QStringLiteral("D"))); }, std::nullopt},
        {"node list", [&] { return discarded(client->listVPNNodes(QStringLiteral("D"))); }, std::nullopt},
        {"notifications", [&] { return discarded(client->notifications(QStringLiteral("A"))); }, std::nullopt},
        {"payments", [&] { return discarded(client->paymentCatalog(QStringLiteral("A"))); }, std::nullopt},
        {"upload", [&] { return client->uploadPublicAppIncident(json::Json::object()); }, std::nullopt},
        {"update check", [&] { return discarded(client->checkClientUpdate({})); }, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // A 500 is not retried, so a single queued reply is enough for each call and nothing is
        // left over for the next row.
        transport->add(ScriptedReply::json(500, ""));
        EXPECT_EQ(controlFailureOf(c.call()).httpStatus(), 500);
        if (c.endpoint) {
            ASSERT_EQ(reports.size(), 1U);
            EXPECT_EQ(reports[0].endpoint, *c.endpoint);
            EXPECT_EQ(reports[0].method, c.method);
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
}

// Both hooks throw on purpose. The count goes up before the throw, so the test can tell a hook
// that ran and failed from one that was not called.
TEST_F(ControlExchangeTest, TellsTheNetworkHookAboutSuccessesOutsideDiagnosticsAndIgnoresItsFailures) {
    control::ControlApiHooks hooks;
    int calls = 0;
    hooks.onNetworkAvailable = [&calls] {
        ++calls;
        throw StateException(QStringLiteral("hook failed"));
    };
    // The lambda has no co_await or co_return, so it is not a coroutine: it throws from the call
    // itself, before any task exists. The client must therefore guard the call to the hook as well
    // as the awaiting of its task.
    hooks.onRequestFailure = [](ControlRequestFailure) -> QCoro::Task<void> {
        throw StateException(QStringLiteral("report failed"));
    };
    // Built directly rather than with makeClient() so that it gets the hooks above, while still
    // using the fixture's transport and clock.
    const auto client =
        ControlApiClient::create(QUrl(QStringLiteral("https://control.test/")), {transport, clock}, hooks);

    transport->add(ScriptedReply::json(200, ""));
    EXPECT_NO_THROW(await(client->logout(QStringLiteral("A"))));
    EXPECT_EQ(calls, 1);
    transport->add(ScriptedReply::json(200, R"({"accepted":true,"attemptId":"a"})"));
    EXPECT_NO_THROW(await(client->uploadConnectionResult(QStringLiteral("D"), json::parse(R"({"attemptId":"a"})"))));
    // Still 1: the upload of a connection result succeeded, but it counts as diagnostics and must
    // not announce that the network is available.
    EXPECT_EQ(calls, 1);

    // A failure hook that fails does not replace the request's own failure.
    transport->add(ScriptedReply::json(401, ""));
    EXPECT_EQ(controlFailureOf(client->me(QStringLiteral("A"))).httpStatus(), 401);
}

// The name is remembered from the login attempt, not from its success: the server answers 401 here
// and the name is still attached to later reports.
TEST_F(ControlExchangeTest, ReportsTheTrimmedUsernameUntilTheSessionEnds) {
    const auto client = makeClient();
    transport->add(ScriptedReply::json(401, ""));
    (void)controlFailureOf(client->login(QStringLiteral("  alice "), QStringLiteral("pw")));
    // Trimming applies only to the remembered name. The request must carry the username as typed,
    // with its spaces.
    EXPECT_EQ(transport->lastRequest().body, QByteArray(R"({"username":"  alice ","password":"pw"})"));
    EXPECT_EQ(client->reportedUsername(), QStringLiteral("alice"));
    transport->add(ScriptedReply::json(500, ""));
    (void)controlFailureOf(client->me(QStringLiteral("A")));
    // Reports are not cleared in between, so index 0 is the failed login and index 1 the failed
    // me() call after it.
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].reportedUsername, QStringLiteral("alice"));
    EXPECT_EQ(reports[1].reportedUsername, QStringLiteral("alice"));

    // Signing out forgets the name, so a report after it names nobody.
    transport->add(ScriptedReply::json(200, ""));
    await(client->logout(QStringLiteral("A")));
    EXPECT_FALSE(client->reportedUsername());
    transport->add(ScriptedReply::json(500, ""));
    (void)controlFailureOf(client->me(QStringLiteral("A")));
    EXPECT_FALSE(reports.back().reportedUsername);

    transport->add(ScriptedReply::json(401, ""));
    (void)controlFailureOf(client->login(QStringLiteral("bob"), QStringLiteral("pw")));
    EXPECT_EQ(client->reportedUsername(), QStringLiteral("bob"));
    // The second way to forget the name, with no request to the server. No reply is queued for it.
    client->clearReportedUsername();
    EXPECT_FALSE(client->reportedUsername());
}

// A caller of networkRegion() gets a value or none and no exception, whatever goes wrong. Only the
// exact codes CN and RU give a value: "cn" and "DE" give none, and so does a 500 whose body names
// CN.
TEST_F(ControlExchangeTest, AsksTheNetworkRegionDirectlyAndGivesNoneForEveryFailure) {
    const auto client = makeClient();
    struct Case {
        const char *name;
        ScriptedReply reply;
        std::optional<QString> region;
    };
    const std::vector<Case> cases{
        {"CN", ScriptedReply::json(200, R"({"countryCode":"CN"})"), QStringLiteral("CN")},
        {"RU", ScriptedReply::json(200, R"({"countryCode":"RU"})"), QStringLiteral("RU")},
        {"lower case", ScriptedReply::json(200, R"({"countryCode":"cn"})"), std::nullopt},
        {"another country", ScriptedReply::json(200, R"({"countryCode":"DE"})"), std::nullopt},
        {"500", ScriptedReply::json(500, R"({"countryCode":"CN"})"), std::nullopt},
        {"socket failure", ScriptedReply::failingOpen(HttpException(HttpFailureKind::connectionRefused, {})),
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->add(c.reply);
        EXPECT_EQ(await(client->networkRegion()), c.region);
        // Checked for each row, so the request must use the direct route whether it then succeeds
        // or fails.
        EXPECT_EQ(transport->lastRequest().proxy, http::ProxyRoute::direct());
    }
    // This call stays outside both hooks: its failures are not reported, and even the two
    // successful rows do not count as news that the network is available.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(networkAvailableCalls, 0);
    EXPECT_EQ(transport->log().clientsClosed, transport->log().clientsCreated);
}

// The stalled reply does not end by itself, so the operation can finish only through its own time
// limit. Checking at 4999 ms and again at 5000 ms pins that limit.
TEST_F(ControlExchangeTest, GivesUpOnTheNetworkRegionAfterFiveSecondsAndClosesItsClient) {
    const auto client = makeClient();
    transport->add(ScriptedReply::stalled());
    const auto outcome = started(client->networkRegion());
    clock->advance(4999ms);
    EXPECT_FALSE(outcome->done);
    clock->advance(1ms);
    ASSERT_TRUE(outcome->done);
    // Running out of time is not an error for the caller, and the client opened for the request
    // must still be closed although no reply came.
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(transport->log().clientsClosed, 1);
}

TEST_F(ControlExchangeTest, AcceptsHttpsBaseUrlsAndPlainHttpOnlyOnLoopback) {
    struct Case {
        const char *given;
        const char *validated; // nullptr: refused
    };
    const std::vector<Case> cases{
        {"https://control.test", "https://control.test/"},
        {"https://control.test/api", "https://control.test/api/"},
        {"https://control.test:8443/root/", "https://control.test:8443/root/"},
        {"http://localhost:8080", "http://localhost:8080/"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9/"},
        {"http://[::1]:9/x", "http://[::1]:9/x/"},
        {"http://control.test", nullptr},
        {"http://127.0.0.2", nullptr},
        {"ftp://control.test", nullptr},
        {"https:///path", nullptr},
        {"control.test", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        const QUrl given(QString::fromLatin1(c.given));
        if (c.validated) {
            // Accepted rows test the validation function directly, to see the adjusted address.
            // Refused rows go through fromString() instead, which shows that creating a client
            // from text applies the same check and raises the error itself.
            EXPECT_EQ(ControlApiClient::validatedBaseUri(given).toEncoded(), QByteArray(c.validated));
            continue;
        }
        try {
            (void)ControlApiClient::fromString(QString::fromLatin1(c.given), {transport, clock});
            // Reached only if no exception was thrown. The failure is not fatal, so the remaining
            // addresses are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException &e) {
            EXPECT_EQ(e.argumentName(), QStringLiteral("baseUri"));
            EXPECT_EQ(e.message(), QStringLiteral("控制服务器必须使用 HTTPS"));
        }
    }
}

// The ids are replaced by position in the path, so an encoded slash stays part of its id:
// "abc%2F1" becomes one ":id". Paths without an id keep their form, and in the last row the
// support path sits in the query, which is dropped whole.
TEST(ControlEndpointRedaction, ReplacesConversationThenIssueIdsAndDropsTheQuery) {
    const std::vector<std::pair<const char *, const char *>> cases{
        {"/api/v1/support/conversation/abc%2F1/messages", "/api/v1/support/conversation/:id/messages"},
        {"/api/v1/support/conversation/c1/issues/i%201/feedback",
         "/api/v1/support/conversation/:id/issues/:id/feedback"},
        {"/api/v1/support/conversation/c1", "/api/v1/support/conversation/:id"},
        {"/api/v1/support/conversation", "/api/v1/support/conversation"},
        {"/api/v1/support/messages", "/api/v1/support/messages"},
        {"/api/v1/me?x=/support/conversation/1", "/api/v1/me"},
    };
    for (const auto &[path, endpoint] : cases) {
        EXPECT_EQ(redactedControlEndpoint(QString::fromLatin1(path)), QString::fromLatin1(endpoint)) << path;
    }
}

} // namespace
} // namespace tarvo::control
