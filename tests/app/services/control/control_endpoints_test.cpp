// Every operation's request on the wire: method, URL, token, body; and the fixed headers.
#include "control_test_support.hpp"

#include <functional>

namespace tarvo::control {
namespace {

using testing::discarded;
using testing::ScriptedReply;

// Drives ControlApiClient over a scripted transport and checks what its operations send and how
// they read the answers. A test queues a reply before it awaits the call, then inspects the
// transport's last request or its log. The main test is a table with one row per operation or
// variant; the others cover the fixed headers, ids and messages refused before anything is sent,
// upload receipts, and replies that the model readers reject. The transport, its log and the
// counters of the hooks belong to the inherited fixture, so a test that expects silence checks
// that they are still empty.
constexpr char kOrder[] =
    R"({"number":"N-1","planName":"月卡","durationDays":30,"amountMinor":19900,"paymentMethod":3,)"
    R"("status":"pending","createdAt":"2026-01-01T00:00:00Z","id":"o1","planId":"p1","currency":"RUB"})";
// The smallest reply that is a support conversation.
constexpr char kConversation[] = R"({"id":"c1"})";

// One row of the request table. The call is reduced to a task without a result, because only the
// request matters here. An empty authorization or body means that it must be absent, which is not
// the same as an empty string or "{}".
struct EndpointCase {
    const char *name;
    std::function<QCoro::Task<void>(ControlApiClient &)> call;
    QByteArray reply;
    QByteArray method;
    QByteArray url;
    std::optional<QByteArray> authorization;
    std::optional<QByteArray> body;
};

// Compares names without regard to case, as HTTP does. Unlike an empty value, nullopt says that
// the header was not sent, and the table relies on that difference.
std::optional<QByteArray> headerOf(const http::HttpRequest &request, QByteArrayView name) {
    for (const auto &[key, value] : request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

json::Json record(const char *text) { return json::parse(text); }

class ControlEndpointsTest : public testing::ControlClientTest {};

TEST_F(ControlEndpointsTest, EachOperationSendsItsRequest) {
    // Support calls take two credentials. The guest token is always set here and the account token
    // only on request, so the rows can show that a guest token alone produces no Authorization
    // header.
    const auto guest = [](std::optional<QString> access = std::nullopt) {
        return SupportCredentials{std::move(access), QStringLiteral("g")};
    };
    // After the call, a row gives the reply, method, URL, authorization and body. The replies hold
    // just enough for the operation's reader to succeed; several calls accept "{}" and logout
    // accepts an empty body. The login row also shows that the user name is sent as typed: " alice
    // " keeps its blanks.
    const std::vector<EndpointCase> cases{
        {"login", [](auto &c) { return discarded(c.login(QStringLiteral(" alice "), QStringLiteral("pw"))); },
         R"({"accessToken":"t","user":{"id":"u","username":"alice","status":"active"},"expiresAt":"2026-01-02T00:00:00Z"})",
         "POST", "/api/v1/login", std::nullopt, R"({"username":" alice ","password":"pw"})"},
        {"register",
         [](auto &c) {
             // The arguments are email, code, password and user name, while the body starts with
             // the user name. All four are strings, so swapped arguments would compile; their
             // distinct values make a mix-up visible.
             return c.registerAccount(QStringLiteral("a@b"), QStringLiteral("123"), QStringLiteral("pw"),
                                      QStringLiteral("al"));
         },
         "{}", "POST", "/api/v1/register", std::nullopt,
         R"({"username":"al","password":"pw","email":"a@b","emailCode":"123"})"},
        {"resetPassword",
         [](auto &c) {
             // Same argument order as for registration, but the password travels as "newPassword".
             return c.resetPassword(QStringLiteral("a@b"), QStringLiteral("123"), QStringLiteral("new"),
                                    QStringLiteral("al"));
         },
         "{}", "POST", "/api/v1/password-reset", std::nullopt,
         R"({"username":"al","email":"a@b","emailCode":"123","newPassword":"new"})"},
        {"registration code",
         [](auto &c) { return discarded(c.sendEmailCodeTracked(QStringLiteral("a@b"), std::nullopt)); },
         R"({"statusToken":"s"})", "POST", "/api/v1/register/email-code", std::nullopt, R"({"email":"a@b"})"},
        {"reset code",
         [](auto &c) { return discarded(c.sendEmailCodeTracked(QStringLiteral("a@b"), QStringLiteral("al"))); }, "{}",
         "POST", "/api/v1/password-reset/email-code", std::nullopt, R"({"email":"a@b","username":"al"})"},
        {"emailCodeStatus", [](auto &c) { return discarded(c.emailCodeStatus(QStringLiteral("s"))); }, "{}", "POST",
         "/api/v1/email-code/status", std::nullopt, R"({"statusToken":"s"})"},
        {"registrationTrialOffer", [](auto &c) { return discarded(c.registrationTrialOffer()); }, "{}", "GET",
         "/api/v1/register/trial", std::nullopt, std::nullopt},
        {"me", [](auto &c) { return discarded(c.me(QStringLiteral("A"))); },
         R"({"id":"u","username":"alice","status":"active"})", "GET", "/api/v1/me", "Bearer A", std::nullopt},
        {"logout", [](auto &c) { return c.logout(QStringLiteral("A")); }, "", "POST", "/api/v1/logout", "Bearer A",
         std::nullopt},
        {"registerDevice",
         [](auto &c) {
             // The fields are filled by position, and most are plain strings. The expected body
             // maps each value to its key, so reordering the struct's members would show up here.
             return discarded(c.registerDevice(QStringLiteral("A"),
                                               {QStringLiteral("cid"), QStringLiteral("PC"), QStringLiteral("windows"),
                                                QStringLiteral("10"), QStringLiteral("1.5.3"), QStringLiteral("m"),
                                                QStringLiteral("k")}));
         },
         R"({"deviceToken":"D","expiresAt":"2026-02-01T00:00:00Z"})", "POST", "/api/v1/devices", "Bearer A",
         R"({"clientIdentifier":"cid","name":"PC","platform":"windows","systemVersion":"10","appVersion":"1.5.3","model":"m","publicKey":"k"})"},
        {"bindDeviceSession",
         [](auto &c) { return discarded(c.bindDeviceSession(QStringLiteral("A"), QStringLiteral("D"))); },
         R"({"device":{"id":"d1"}})", "POST", "/api/v1/devices/session", "Bearer A", R"({"deviceToken":"D"})"},
        {"listDevices", [](auto &c) { return discarded(c.listDevices(QStringLiteral("A"))); }, "{}", "GET",
         "/api/v1/devices", "Bearer A", std::nullopt},
        {"removeDevice", [](auto &c) { return c.removeDevice(QStringLiteral("A"), QStringLiteral("d 1/x")); }, "{}",
         "POST", "/api/v1/devices/d%201%2Fx/remove", "Bearer A", "{}"},
        {"acquireLease", [](auto &c) { return discarded(c.acquireLease(QStringLiteral("D"))); }, "{}", "POST",
         "/api/v1/vpn/lease", "Bearer D", "{}"},
        {"renewLease", [](auto &c) { return discarded(c.renewLease(QStringLiteral("D"), QStringLiteral("L"))); }, "{}",
         "POST", "/api/v1/vpn/lease/renew", "Bearer D", R"({"leaseId":"L"})"},
        {"listVPNNodes", [](auto &c) { return discarded(c.listVPNNodes(QStringLiteral("D"))); }, "{}", "GET",
         "/api/v1/vpn/nodes", "Bearer D", std::nullopt},
        {"publicNodeDirectory", [](auto &c) { return discarded(c.publicNodeDirectory()); }, "{}", "GET",
         "/api/v1/vpn/catalog", std::nullopt, std::nullopt},
        {"networkRegion", [](auto &c) { return discarded(c.networkRegion()); }, "{}", "GET", "/api/v1/network/region",
         std::nullopt, std::nullopt},
        {"notifications", [](auto &c) { return discarded(c.notifications(QStringLiteral("A"))); }, "{}", "GET",
         "/api/v1/notifications", "Bearer A", std::nullopt},
        {"markNotificationRead",
         [](auto &c) { return c.markNotificationRead(QStringLiteral("A"), QStringLiteral("n1")); }, "{}", "POST",
         "/api/v1/notifications/n1/read", "Bearer A", std::nullopt},
        {"markAllNotificationsRead", [](auto &c) { return c.markAllNotificationsRead(QStringLiteral("A")); }, "{}",
         "POST", "/api/v1/notifications/read-all", "Bearer A", std::nullopt},
        {"paymentCatalog", [](auto &c) { return discarded(c.paymentCatalog(QStringLiteral("A"))); }, "{}", "GET",
         "/api/v1/payments/catalog", "Bearer A", std::nullopt},
        {"paymentOrders", [](auto &c) { return discarded(c.paymentOrders(QStringLiteral("A"))); }, "{}", "GET",
         "/api/v1/payments/orders", "Bearer A", std::nullopt},
        {"createPaymentOrder",
         [](auto &c) {
             // An order that replaces nothing still sends "replaces" as an explicit null; the key
             // is not left out.
             return discarded(c.createPaymentOrder(QStringLiteral("A"),
                                                   {3, QStringLiteral("p1"), std::nullopt, QStringLiteral("r1")}));
         },
         kOrder, "POST", "/api/v1/payments/orders", "Bearer A",
         R"({"planId":"p1","paymentMethod":3,"requestId":"r1","replaces":null})"},
        {"createPaymentOrder replacing",
         [](auto &c) {
             // Here the third field is set, and the number of the order to replace goes into the
             // body in place of the null.
             return discarded(c.createPaymentOrder(
                 QStringLiteral("A"), {3, QStringLiteral("p1"), QStringLiteral("N-0"), QStringLiteral("r1")}));
         },
         kOrder, "POST", "/api/v1/payments/orders", "Bearer A",
         R"({"planId":"p1","paymentMethod":3,"requestId":"r1","replaces":"N-0"})"},
        {"confirmPaymentOrder",
         [](auto &c) { return discarded(c.confirmPaymentOrder(QStringLiteral("A"), QStringLiteral("N-1"))); }, kOrder,
         "POST", "/api/v1/payments/orders/N-1/confirm", "Bearer A", "{}"},
        {"deletePaymentOrder",
         [](auto &c) { return discarded(c.deletePaymentOrder(QStringLiteral("A"), QStringLiteral("N-1"))); }, kOrder,
         "POST", "/api/v1/payments/orders/N-1/delete", "Bearer A", "{}"},
        {"supportConversation with id",
         [guest](auto &c) { return discarded(c.supportConversation(guest(), QStringLiteral("c 1"))); }, kConversation,
         "GET", "/api/v1/support/conversation/c%201", std::nullopt, std::nullopt},
        {"supportConversation blank id",
         [guest](auto &c) {
             // An id of blanks only counts as no id and selects the endpoint without one, where "c
             // 1" in the row before became the segment "c%201". With an account token present, the
             // Authorization header is sent as well.
             return discarded(c.supportConversation(guest(QStringLiteral("A")), QStringLiteral("  ")));
         },
         kConversation, "GET", "/api/v1/support/conversation", "Bearer A", std::nullopt},
        {"createSupportConversation", [guest](auto &c) { return discarded(c.createSupportConversation(guest())); },
         kConversation, "POST", "/api/v1/support/conversation", std::nullopt, "{}"},
        {"sendSupportMessage in a conversation",
         [guest](auto &c) {
             // Content, request id and diagnostic id are trimmed: "  hello " is sent as "hello", "
             // r1 " as "r1" and " att " as "att". The conversation id goes into the path and not
             // into the body.
             return discarded(c.sendSupportMessage(guest(), {QStringLiteral("  hello "), QStringLiteral(" r1 "),
                                                             QStringLiteral("c1"), QStringLiteral(" att ")}));
         },
         kConversation, "POST", "/api/v1/support/conversation/c1/messages", std::nullopt,
         R"({"content":"hello","clientRequestId":"r1","diagnosticId":"att"})"},
        {"sendSupportMessage without conversation",
         [guest](auto &c) {
             // Optional values that are blank after trimming are left out of the body altogether,
             // so only the content remains. Without a conversation id the message goes to the
             // general endpoint.
             return discarded(c.sendSupportMessage(
                 guest(), {QStringLiteral("hi"), QStringLiteral(" "), std::nullopt, QStringLiteral("  ")}));
         },
         kConversation, "POST", "/api/v1/support/messages", std::nullopt, R"({"content":"hi"})"},
        {"markSupportRead", [guest](auto &c) { return c.markSupportRead(guest(), QStringLiteral("c1")); }, "{}", "POST",
         "/api/v1/support/conversation/c1/read", std::nullopt, "{}"},
        {"sendSupportIssueFeedback resolved",
         [guest](auto &c) {
             // The flag becomes a status word: true is "resolved". The issue id is sent twice, in
             // the path and in the body.
             return c.sendSupportIssueFeedback(guest(), QStringLiteral("c1"), QStringLiteral("i1"), true);
         },
         "{}", "POST", "/api/v1/support/conversation/c1/issues/i1/feedback", std::nullopt,
         R"({"issueId":"i1","status":"resolved"})"},
        {"sendSupportIssueFeedback tracking",
         [guest](auto &c) {
             // False is sent as "tracking"; the endpoint stays the same.
             return c.sendSupportIssueFeedback(guest(), QStringLiteral("c1"), QStringLiteral("i1"), false);
         },
         "{}", "POST", "/api/v1/support/conversation/c1/issues/i1/feedback", std::nullopt,
         R"({"issueId":"i1","status":"tracking"})"},
        {"uploadConnectionResult",
         [](auto &c) { return c.uploadConnectionResult(QStringLiteral("D"), record(R"({"attemptId":"a1","n":1})")); },
         R"({"accepted":true,"attemptId":"a1"})", "POST", "/api/v1/diagnostics/connection-results", "Bearer D",
         R"({"attemptId":"a1","n":1})"},
        {"uploadAppIncident",
         [](auto &c) { return c.uploadAppIncident(QStringLiteral("D"), record(R"({"incidentId":"i1"})")); },
         R"({"accepted":true,"incidentId":"i1"})", "POST", "/api/v1/diagnostics/app-incidents", "Bearer D",
         R"({"incidentId":"i1"})"},
        {"uploadPublicAppIncident", [](auto &c) { return c.uploadPublicAppIncident(record(R"({"incidentId":"i1"})")); },
         R"({"accepted":true,"incidentId":"i1"})", "POST", "/api/v1/diagnostics/public-app-incidents", std::nullopt,
         R"({"incidentId":"i1"})"},
        {"uploadDiagnosticIncident",
         [](auto &c) { return c.uploadDiagnosticIncident(QStringLiteral("D"), record(R"({"incidentId":"i1"})")); },
         R"({"accepted":true,"incidentId":"i1"})", "POST", "/api/v1/diagnostics/incidents", "Bearer D",
         R"({"incidentId":"i1"})"},
        {"checkClientUpdate",
         [](auto &c) {
             // Query values are encoded as form data, so the blank in "1.5.3 beta" becomes "+"
             // where a path segment has "%20". A real plus sign must therefore become "%2B", as in
             // "a+b/c=", which is sent as "a%2Bb%2Fc%3D". The caller passes no channel; the client
             // adds "stable" itself.
             return discarded(c.checkClientUpdate({QStringLiteral("windows"), QStringLiteral("x64"),
                                                   QStringLiteral("1.5.3 beta"), 67, QStringLiteral("a+b/c=")}));
         },
         R"({"updateAvailable":false})", "GET",
         "/api/v1/client-updates/check?platform=windows&architecture=x64&channel=stable&version=1.5.3+beta&build=67"
         "&installationId=a%2Bb%2Fc%3D",
         std::nullopt, std::nullopt},
    };
    // The base URL's own path is not kept: every path is absolute.
    const auto client = makeClient(QStringLiteral("https://control.test:8443/root/"));
    // All the rows share one client, so a token or header left over from an earlier operation
    // would show up in a later row.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The reply has to be queued before the call is awaited, since the transport answers from
        // its script.
        transport->add(ScriptedReply::json(200, c.reply));
        EXPECT_NO_THROW(await(c.call(*client)));
        const auto &request = transport->lastRequest();
        EXPECT_EQ(request.method, c.method);
        // Compares the encoded form, because a decoded URL would hide whether "%2F" or a plain
        // slash was sent.
        EXPECT_EQ(request.url.toEncoded(), "https://control.test:8443" + c.url);
        EXPECT_EQ(headerOf(request, "authorization"), c.authorization);
        EXPECT_EQ(request.body, c.body);
        // The content type is sent exactly when there is a body. A POST without one, such as
        // logout, must not carry it.
        EXPECT_EQ(headerOf(request, "content-type").has_value(), c.body.has_value());
    }
    // Each operation uses an HTTP client of its own and closes it again, so both counters end at
    // the number of rows.
    EXPECT_EQ(transport->log().clientsCreated, static_cast<int>(cases.size()));
    EXPECT_EQ(transport->log().clientsClosed, static_cast<int>(cases.size()));
}

TEST_F(ControlEndpointsTest, SendsTheFixedHeadersInOrderWithLimitsAndNoRedirects) {
    const auto client = makeClient();
    transport->add(ScriptedReply::json(200, kConversation));
    // The account token is present but empty, which still yields the header "Bearer " with nothing
    // after it; only a missing token leaves the header out. The guest token is trimmed from "
    // guest  " to "guest".
    await(discarded(client->supportConversation({QStringLiteral(""), QStringLiteral("  guest  ")}, std::nullopt)));
    const http::HttpRequest read = transport->lastRequest();
    // Compares the whole list, so an extra header, another order or another spelling of a name
    // fails as well. There is no content type because this request has no body.
    EXPECT_EQ(read.headers, (http::HttpHeaders{{"accept", "application/json"},
                                               {"user-agent", "Tarvo/1.0"},
                                               {"authorization", "Bearer "},
                                               {"X-Support-Guest-Token", "guest"}}));
    EXPECT_EQ(read.timeouts.connect, std::chrono::seconds(10));
    EXPECT_EQ(read.timeouts.open, std::chrono::seconds(12));
    EXPECT_EQ(read.timeouts.response, std::chrono::seconds(20));
    EXPECT_EQ(read.timeouts.bodyIdle, std::chrono::seconds(20));
    // The transport gets no overall limit. The client keeps that one itself against the clock it
    // was given, which lets tests expire it without waiting.
    EXPECT_FALSE(read.timeouts.total);
    // With no redirects allowed, a 3xx reply comes back to the client as it is.
    EXPECT_EQ(read.maxRedirects, 0);
    EXPECT_EQ(read.proxy, http::ProxyRoute::fromEnvironment());

    transport->add(ScriptedReply::json(200, "{}"));
    await(discarded(client->sendEmailCodeTracked(QStringLiteral("a@b"), std::nullopt)));
    // The header particular to this operation comes before the common ones, and the content type
    // comes last. No Authorization header appears, since the call takes no token.
    EXPECT_EQ(transport->lastRequest().headers,
              (http::HttpHeaders{{"X-Email-Delivery-Receipt", "1"},
                                 {"accept", "application/json"},
                                 {"user-agent", "Tarvo/1.0"},
                                 {"content-type", "application/json; charset=utf-8"}}));

    // A blank guest token is not sent at all.
    transport->add(ScriptedReply::json(200, kConversation));
    // Neither credential is usable here: the account token is missing and the guest token is blank
    // after trimming. The request is still sent, just without the guest header.
    await(discarded(client->createSupportConversation({std::nullopt, QStringLiteral("   ")})));
    EXPECT_FALSE(headerOf(transport->lastRequest(), "X-Support-Guest-Token"));
}

TEST_F(ControlEndpointsTest, ReadsTheSmallRepliesOfTheCodeAndStatusCalls) {
    const auto client = makeClient();
    // One reply is read by both calls: the first takes the token from it, the second the status.
    struct Case {
        QByteArray reply;
        std::optional<QString> statusToken;
        QString status;
    };
    // Values of the wrong type are treated as missing and raise no error. A token that is empty or
    // a number gives no token, and a status that is a number or absent reads as "unknown".
    const std::vector<Case> cases{
        {R"({"statusToken":"s1","status":"delivered"})", QStringLiteral("s1"), QStringLiteral("delivered")},
        {R"({"statusToken":"","status":7})", std::nullopt, QStringLiteral("unknown")},
        {R"({"statusToken":5})", std::nullopt, QStringLiteral("unknown")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        transport->add(ScriptedReply::json(200, c.reply));
        EXPECT_EQ(await(client->sendEmailCodeTracked(QStringLiteral("a@b"), std::nullopt)), c.statusToken);
        // Queued a second time because each of the two calls in this loop makes its own request.
        transport->add(ScriptedReply::json(200, c.reply));
        EXPECT_EQ(await(client->emailCodeStatus(QStringLiteral("s1"))), c.status);
    }
}

// An id that is empty or a dot segment would change which endpoint is addressed: ".." in
// "/api/v1/devices/../remove" resolves to "/api/v1/remove". Percent-encoding does not help,
// because "%2E" is equivalent to a dot, so these ids are refused outright. An id like "../me" is
// different, since its encoded slash keeps it one ordinary segment.
TEST_F(ControlEndpointsTest, RefusesIdsThatWouldChangeTheEndpointBeforeAnyRequest) {
    const auto client = makeClient();
    const SupportCredentials guest{std::nullopt, QStringLiteral("g")};
    // The functions capture the client and the credentials by reference, so both are declared
    // before the list and outlive it. Feedback takes two ids and therefore appears twice, with one
    // of them held valid while the other varies.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<void>(const QString &)>>> operations{
        {"removeDevice", [&](const QString &id) { return client->removeDevice(QStringLiteral("A"), id); }},
        {"markNotificationRead",
         [&](const QString &id) { return client->markNotificationRead(QStringLiteral("A"), id); }},
        {"confirmPaymentOrder",
         [&](const QString &id) { return discarded(client->confirmPaymentOrder(QStringLiteral("A"), id)); }},
        {"deletePaymentOrder",
         [&](const QString &id) { return discarded(client->deletePaymentOrder(QStringLiteral("A"), id)); }},
        {"markSupportRead", [&](const QString &id) { return client->markSupportRead(guest, id); }},
        {"feedback conversation",
         [&](const QString &id) { return client->sendSupportIssueFeedback(guest, id, QStringLiteral("i"), true); }},
        {"feedback issue",
         [&](const QString &id) { return client->sendSupportIssueFeedback(guest, QStringLiteral("c"), id, true); }},
    };
    for (const auto &[name, call] : operations) {
        // Three bad values are tried for each operation: empty, one dot and two dots.
        for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
            SCOPED_TRACE(std::string(name) + " with \"" + id.toStdString() + "\"");
            // The call is made and awaited inside the macro, so the exception is caught whether it
            // is thrown at once or when the task is awaited.
            EXPECT_THROW(await(call(id)), ArgumentException);
        }
    }
    // Where an id is optional, a blank one picks the other endpoint, but a dot segment is refused.
    for (const QString &id : {QStringLiteral("."), QStringLiteral("..")}) {
        // A blank id is left out of this loop because it is valid here: it selects the endpoint
        // without an id.
        EXPECT_THROW(await(discarded(client->supportConversation(guest, id))), ArgumentException);
        EXPECT_THROW(
            await(discarded(client->sendSupportMessage(guest, {QStringLiteral("hi"), std::nullopt, id, std::nullopt}))),
            ArgumentException);
    }
    // Checked once after all the refusals: nothing reached the transport, and a wrong argument is
    // not reported as a failed request.
    EXPECT_TRUE(transport->log().requests.empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ControlEndpointsTest, RefusesSupportMessagesOfBlanksOnlyWithoutSending) {
    const auto client = makeClient();
    // Blanks, a line break and a tab trim down to nothing, so the message counts as empty. No
    // reply is queued because the check comes before any exchange.
    const auto failure = controlFailureOf(client->sendSupportMessage(
        {QStringLiteral("A"), std::nullopt}, {QStringLiteral(" \n\t "), std::nullopt, std::nullopt, std::nullopt}));
    // This refusal is a ControlApiException with a code and a message for the user, unlike the
    // ArgumentException for bad ids. It has no HTTP status because no server was asked.
    EXPECT_EQ(failure.code(), QStringLiteral("invalid_input"));
    EXPECT_EQ(failure.message(), QStringLiteral("客服消息不能为空。"));
    EXPECT_FALSE(failure.httpStatus());
    EXPECT_TRUE(transport->log().requests.empty());
}

// Status 200 alone does not make an upload accepted. The reply must contain the boolean true for
// "accepted" and repeat the id of the uploaded record, so that a receipt for another record does
// not count.
TEST_F(ControlEndpointsTest, AcceptsAnUploadOnlyWithAReceiptNamingTheRecord) {
    const auto client = makeClient();
    struct Case {
        const char *reply;
        bool accepted;
    };
    // Only the first row is a full receipt. The others each break one condition: no id, the string
    // "true" in place of the boolean, a refusal, the id "i2" for the record "i1", and no
    // "accepted" at all.
    const std::vector<Case> cases{
        {R"({"accepted":true,"incidentId":"i1"})", true},    {R"({"accepted":true})", false},
        {R"({"accepted":"true","incidentId":"i1"})", false}, {R"({"accepted":false,"incidentId":"i1"})", false},
        {R"({"accepted":true,"incidentId":"i2"})", false},   {R"({"incidentId":"i1"})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        transport->add(ScriptedReply::json(200, c.reply));
        // The task is created once and then moved into whichever check applies, because a QCoro
        // task cannot be copied.
        auto upload = client->uploadDiagnosticIncident(QStringLiteral("D"), json::parse(R"({"incidentId":"i1"})"));
        if (c.accepted) {
            EXPECT_NO_THROW(await(std::move(upload)));
        } else {
            const auto failure = controlFailureOf(std::move(upload));
            EXPECT_EQ(failure.code(), QStringLiteral("invalid_diagnostic_receipt"));
            EXPECT_EQ(failure.message(), QStringLiteral("服务器未确认接收诊断报告。"));
            // The exchange itself succeeded with 200, but the failure carries no status, since it
            // comes from reading the receipt and not from an HTTP error.
            EXPECT_FALSE(failure.httpStatus());
        }
    }
    // Uploads reach neither hook.
    EXPECT_TRUE(reports.empty());
    // The exchanges here did succeed, yet the hook for an available network is not called for
    // uploads either.
    EXPECT_EQ(networkAvailableCalls, 0);
}

TEST_F(ControlEndpointsTest, PassesTheUpdateCheckReplyOnAndReadsModelsAfterTheExchange) {
    const auto client = makeClient();
    const control::ClientUpdateQuery query{QStringLiteral("windows"), QStringLiteral("x64"), QStringLiteral("1.5.3"),
                                           67, QStringLiteral("id")};
    transport->add(ScriptedReply::json(200, R"({"updateAvailable":false})"));
    // Without an offered update the reply needs no further fields.
    EXPECT_FALSE(await(client->checkClientUpdate(query)).updateAvailable);
    // An offered update without its package is the reader's format error, passed on unchanged.
    transport->add(ScriptedReply::json(200, R"({"updateAvailable":true,"version":"1.6.0"})"));
    // The version alone is not enough once "updateAvailable" is true.
    EXPECT_THROW(await(client->checkClientUpdate(query)), FormatException);

    // A reply without a required value is a format error of the operation, not a refused request.
    transport->add(ScriptedReply::json(200, R"({"username":"alice","status":"active"})"));
    // The user's "id" is missing. The error comes as a FormatException and not as a
    // ControlApiException, so callers have to handle the two separately.
    EXPECT_THROW(await(client->me(QStringLiteral("A"))), FormatException);
    transport->add(ScriptedReply::json(
        200, R"({"accessToken":"t","user":{"id":"u","username":"a","status":"active"},"expiresAt":"soon"})"));
    // All required keys are present this time, but "soon" cannot be read as a time, and that fails
    // the whole login.
    EXPECT_THROW(await(client->login(QStringLiteral("a"), QStringLiteral("p"))), FormatException);
    // Lists are read more leniently: an entry that is not an object is skipped and the rest is
    // kept. The three entries give two devices, and the first is accepted without a name.
    transport->add(ScriptedReply::json(200, R"({"devices":[{"id":"d1"},"skipped",{"id":"d2","name":"PC"}]})"));
    const auto devices = await(client->listDevices(QStringLiteral("A")));
    // Stops the test before the index below if the count is wrong. The device at index 1 is "d2",
    // because the skipped entry leaves no gap.
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[1].name, QStringLiteral("PC"));
}

} // namespace
} // namespace tarvo::control
