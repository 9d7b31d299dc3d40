/*
 * Runs a dev control server as a separate process and checks over HTTP what it answers on its API,
 * on its /_dev admin routes, on its command line and after a restart. The fixtures start the
 * process and wrap it in a client; a test then signs in for an access token and trades that for a
 * device token, which opens the node routes. Steps inside a test share the server's memory, so
 * their order matters: reading a conversation or polling a mail status moves it on, and a counted
 * fault is used up by the requests it answers. Further fixtures restart the server on one state
 * file or feed it a seed of their own.
 */
#include "control_server_client.hpp"
#include "demo_data.hpp"
#include "dev_control_server_process.hpp"
#include "qt_app_fixture.hpp"

#include "base/time/iso8601.hpp"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace tarvo::testing {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so servers running at the same time do not collide; the
// tests learn the real port from the process's URL.
DevControlServerProcess::Options serverOptions(bool tls, QString listen = QStringLiteral("127.0.0.1:0")) {
    DevControlServerProcess::Options options;
    options.tls = tls;
    options.listen = std::move(listen);
    return options;
}

// The server recognises a computer by clientIdentifier: sending the same one again renews that
// device, and a new one needs a free slot. The member flow compares the name "Test PC".
Json registration(const std::string &clientIdentifier) {
    return Json{{"clientIdentifier", clientIdentifier},
                {"name", "Test PC"},
                {"platform", "windows"},
                {"systemVersion", "Windows 11"},
                {"appVersion", "1.5.3"},
                {"model", "Desktop"},
                {"publicKey", ""}};
}

// A failure carries core_start_failed and another result an empty code. The member flow uploads a
// failure and expects that code back in the diagnostics of its support message.
Json connectionResult(const std::string &attemptId, const std::string &result) {
    return Json{{"schemaVersion", 1},
                {"attemptId", attemptId},
                {"nodeId", "node-fra-1"},
                {"result", result},
                {"errorCode", result == "failure" ? "core_start_failed" : ""}};
}

// A test against one dev control server of its own.
class ServerTest : public QtAppTest {
protected:
    // The client takes its URL and certificate from the server, so the process has to be created
    // first.
    void startServer(const DevControlServerProcess::Options &options) {
        _server = std::make_unique<DevControlServerProcess>(options);
        _client = std::make_unique<ControlServerClient>(*_server);
    }

    // Blocks until the coroutine has finished, so a test reads as a plain sequence of requests. An
    // HTTP error status is returned in the reply, while a dropped connection surfaces as
    // http::HttpException, which the fault tests rely on. Timeouts are left to the client's
    // default; a test that needs its own goes to _client directly.
    ServerReply call(QByteArray method, const QString &path, std::optional<Json> body = std::nullopt,
                     std::optional<QString> token = std::nullopt, http::HttpHeaders headers = {}) {
        return await(
            _client->call(std::move(method), path, std::move(body), std::move(token), std::move(headers)));
    }

    QString signIn(const char *username, const char *password) {
        // EXPECT is used because ASSERT can't leave a function that returns a value. After a
        // refusal the missing accessToken reads as an empty string, and the test goes on with the
        // failure recorded.
        const ServerReply reply =
            call("POST", "/api/v1/login", Json{{"username", username}, {"password", password}});
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("accessToken", std::string()));
    }

    // Takes the access token of the account that is to own the device and gives back the device
    // token. The device's id is not returned; a test that needs it asks the devices/session route.
    QString registerDevice(const QString &accessToken, const std::string &clientIdentifier) {
        const ServerReply reply = call("POST", "/api/v1/devices", registration(clientIdentifier), accessToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("deviceToken", std::string()));
    }

    // A refused fault ends just this helper: the failure is recorded and the calling test runs on.
    void addFault(Json fault) { ASSERT_EQ(call("POST", "/_dev/faults", std::move(fault)).status, 201); }

    // Members are destroyed in reverse order, so the client goes before the process it talks to.
    std::unique_ptr<DevControlServerProcess> _server;
    std::unique_ptr<ControlServerClient> _client;
};

// On the built-in demo data.
class ControlServerTest : public ServerTest {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets a fresh server, and
    // read marks, orders or faults of one test do not reach the next.
    ControlServerTest() { startServer(serverOptions(kDevServerTls)); }
};

TEST_F(ControlServerTest, PrintsTheUrlItServesOnAFreeLoopbackPort) {
    const QUrl url(_server->url());
    EXPECT_EQ(url.scheme(), kDevServerTls ? QStringLiteral("https") : QStringLiteral("http"));
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(url.port(), 0);
    // The tests append paths such as "/api/v1/me" straight to this URL, so it has to end after the
    // port.
    EXPECT_TRUE(url.path().isEmpty());

    // Started while the first server is still running, with the same port 0 request. The ports
    // must differ, and the catalog call afterwards shows that the first server still answers.
    DevControlServerProcess second(serverOptions(kDevServerTls));
    EXPECT_NE(QUrl(second.url()).port(), url.port());
    EXPECT_EQ(call("GET", "/api/v1/vpn/catalog").status, 200);

    if (kDevServerTls) {
        // It serves the certificate it was given, which a client that does not trust it refuses.
        http::CurlHttpClient untrusting;
        http::HttpRequest request;
        request.url = QUrl(_server->url() + QStringLiteral("/api/v1/vpn/catalog"));
        request.proxy = http::ProxyRoute::direct();
        // This client is used without the fixture's wrapper, so the 20 s default does not apply
        // and the limit is set here.
        request.timeouts.total = 10s;
        try {
            (void)await(untrusting.send(request));
            ADD_FAILURE() << "an untrusted certificate was accepted";
        } catch (const http::HttpException &e) {
            // The kind is compared so that a refused connection or a timeout does not pass for a
            // certificate check.
            EXPECT_EQ(e.kind(), http::HttpFailureKind::tls);
        }
    }
}

TEST_F(ControlServerTest, EchoesAPublicExitAddressOfEachFamilyForTheExitCheck) {
    const std::pair<const char *, QAbstractSocket::NetworkLayerProtocol> families[] = {
        {"/echo/ipv4", QAbstractSocket::IPv4Protocol}, {"/echo/ipv6", QAbstractSocket::IPv6Protocol}};
    for (const auto &[path, protocol] : families) {
        const ServerReply reply = call("GET", path);
        ASSERT_EQ(reply.status, 200) << path;
        // Text that is not an address gives a null QHostAddress, whose protocol is neither IPv4
        // nor IPv6, so the comparison below fails for it as well. Trimming allows for a line end
        // after the address.
        const QHostAddress address(QString::fromLatin1(reply.body).trimmed());
        EXPECT_EQ(address.protocol(), protocol) << reply.body.toStdString();
        EXPECT_FALSE(address.isLoopback() || address.isLinkLocal() || address.isMulticast()) << path;
    }
}

TEST_F(ControlServerTest, AnswersTheNodeProbesConnectivityCheckWithNoContent) {
    const ServerReply reply = call("GET", "/generate_204");
    EXPECT_EQ(reply.status, 204);
    EXPECT_TRUE(reply.body.isEmpty());
}

// Has no server of its own: these tests start the program themselves, with arguments or a listen
// address that the shared fixtures do not use.
class ControlServerProgramTest : public QtAppTest {};

TEST_F(ControlServerProgramTest, RefusesWhatItCannotServe) {
    QTemporaryDir folder;
    const QString notJson = folder.filePath(QStringLiteral("seed.json"));
    QFile file(notJson);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The array and the object are left open, so the file exists and can be read but is not JSON.
    // It serves as a bad seed and further down as a bad certificate and key.
    file.write("{\"accounts\": [");
    // Closing writes the buffered text out before the child process opens the file.
    file.close();

    struct Case {
        QStringList arguments;
        int exitCode;
    };
    // Exit code 2 stands for a command line that is wrong in itself: no listen address, a host
    // name, a port above 65535, no port, a certificate without its key, a stray word, an option
    // without its value. Exit code 1 stands for well-formed arguments whose files can't be used.
    const std::vector<Case> cases = {
        {{}, 2},
        {{"--listen", "localhost:0"}, 2},
        {{"--listen", "127.0.0.1:70000"}, 2},
        {{"--listen", "127.0.0.1"}, 2},
        {{"--listen", "127.0.0.1:0", "--tls-cert", "cert.pem"}, 2},
        {{"--listen", "127.0.0.1:0", "extra"}, 2},
        {{"--listen", "127.0.0.1:0", "--seed", folder.filePath("missing.json")}, 1},
        {{"--listen", "127.0.0.1:0", "--seed", notJson}, 1},
        {{"--listen", "127.0.0.1:0", "--state"}, 2},
        {{"--listen", "127.0.0.1:0", "--tls-cert", notJson, "--tls-key", notJson}, 1},
    };
    for (const Case &c : cases) {
        QProcess process;
        process.start(DevControlServerProcess::program(), c.arguments);
        // A program that accepted the arguments would go on serving, so running into the 20 s
        // limit means it failed to refuse them. ASSERT leaves the test then, and the QProcess
        // destructor kills the child.
        ASSERT_TRUE(process.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        // A refusal must explain itself on standard error and leave standard output empty, so a
        // reader of that output is not handed a partial result.
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << c.arguments.join(' ').toStdString();
        EXPECT_FALSE(process.readAllStandardError().isEmpty()) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(ControlServerTest, EachRouteTakesOnlyItsOwnKindOfToken) {
    const QString access = signIn(kMember, kMemberPassword);
    const QString device = registerDevice(access, "tokens-pc");
    // The table names the kind of token, because the values exist only at run time; the switch
    // below turns the kind into the token just obtained.
    enum class Token { none, accessToken, deviceToken, unknown };
    struct Case {
        QByteArray method;
        QString path;
        Token token;
        int status;
    };
    // One body serves the POST rows. The lease route accepts it although it needs none of it, the
    // connection-results route wants exactly this, and public-app-incidents misses its incidentId.
    // That last row's 400 in place of 401 shows that the route got as far as the body without
    // asking for a token.
    const Json upload = connectionResult("attempt-tokens", "success");
    const std::vector<Case> cases = {
        {"GET", "/api/v1/me", Token::accessToken, 200},
        {"GET", "/api/v1/me", Token::deviceToken, 401},
        {"GET", "/api/v1/me", Token::none, 401},
        {"GET", "/api/v1/devices", Token::deviceToken, 401},
        {"GET", "/api/v1/notifications", Token::accessToken, 200},
        {"GET", "/api/v1/notifications", Token::unknown, 401},
        {"GET", "/api/v1/payments/catalog", Token::deviceToken, 401},
        {"GET", "/api/v1/payments/orders", Token::accessToken, 200},
        {"POST", "/api/v1/vpn/lease", Token::accessToken, 401},
        {"POST", "/api/v1/vpn/lease", Token::deviceToken, 200},
        {"GET", "/api/v1/vpn/nodes", Token::none, 401},
        {"GET", "/api/v1/vpn/nodes", Token::deviceToken, 200},
        {"POST", "/api/v1/diagnostics/connection-results", Token::accessToken, 401},
        {"POST", "/api/v1/diagnostics/connection-results", Token::deviceToken, 200},
        {"POST", "/api/v1/diagnostics/public-app-incidents", Token::none, 400}, // no incidentId
        {"GET", "/api/v1/vpn/catalog", Token::none, 200},
        {"GET", "/api/v1/register/trial", Token::none, 200},
        {"GET", "/api/v1/network/region", Token::none, 200},
        {"GET", "/api/v1/support/conversation", Token::none, 401},
        {"GET", "/api/v1/support/conversation", Token::deviceToken, 401},
        {"GET", "/api/v1/support/conversation", Token::accessToken, 200},
    };
    for (const Case &c : cases) {
        // Left empty for Token::none, which makes the client send no authorization header.
        std::optional<QString> token;
        switch (c.token) {
        case Token::none: break;
        case Token::accessToken: token = access; break;
        case Token::deviceToken: token = device; break;
        case Token::unknown: token = QStringLiteral("access-unknown"); break;
        }
        const auto body = c.method == "POST" ? std::optional<Json>(upload) : std::nullopt;
        const ServerReply reply = call(c.method, c.path, body, token);
        EXPECT_EQ(reply.status, c.status) << c.method.toStdString() << ' ' << c.path.toStdString();
        // A missing, an unknown and a wrong kind of token share the code "unauthorized", which
        // sets them apart from a failed sign-in with its "invalid_credentials".
        if (c.status == 401) {
            EXPECT_EQ(reply.errorCode(), "unauthorized") << c.path.toStdString();
        }
    }
}

TEST_F(ControlServerTest, SignInFailsWithTheCredentialsCodeAndSignOutEndsTheToken) {
    const ServerReply wrong = call("POST", "/api/v1/login", Json{{"username", kMember}, {"password", "nope"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.errorCode(), "invalid_credentials");

    // The username is matched without the blanks around it.
    const ServerReply reply =
        call("POST", "/api/v1/login",
             Json{{"username", std::string(" ") + kMember + " "}, {"password", kMemberPassword}});
    // ASSERT, because the lines below read fields that an error answer would not have.
    ASSERT_EQ(reply.status, 200);
    const Json login = reply.json();
    EXPECT_TRUE(parseIso8601(login["expiresAt"].get<std::string>()).has_value());
    EXPECT_EQ(login["user"]["username"], kMember);
    const QString token = QString::fromStdString(login["accessToken"].get<std::string>());

    // The token is valid when it is sent here, and the next request shows that the very same token
    // is refused afterwards.
    EXPECT_EQ(call("POST", "/api/v1/logout", std::nullopt, token).status, 200);
    EXPECT_EQ(call("GET", "/api/v1/me", std::nullopt, token).status, 401);
}

// One long walk through a member's session. The steps build on each other: the device needs the
// access token, the lease needs the device, the payment is measured against the membership read at
// the start, and the support message refers to the uploaded attempt.
TEST_F(ControlServerTest, MemberFlowFromSignInToUpdateCheck) {
    const QString access = signIn(kMember, kMemberPassword);
    const Json me = call("GET", "/api/v1/me", std::nullopt, access).json();
    EXPECT_EQ(me["status"], "active");
    const auto allowedUntil = parseIso8601(me["allowedUntil"].get<std::string>());
    // The value is dereferenced after the payment, so the test must stop here if the time can't be
    // parsed.
    ASSERT_TRUE(allowedUntil.has_value());

    const QString device = registerDevice(access, "flow-pc");
    // Binding needs both tokens: the access token as bearer says who asks, and the device token in
    // the body says which device is meant.
    const ServerReply bound =
        call("POST", "/api/v1/devices/session", Json{{"deviceToken", device.toStdString()}}, access);
    ASSERT_EQ(bound.status, 200);
    EXPECT_EQ(bound.json()["device"]["name"], "Test PC");

    // The lease names nodes of all three schemes, each a share link to loopback.
    const Json lease = call("POST", "/api/v1/vpn/lease", Json::object(), device).json();
    ASSERT_EQ(lease["allowed"], true);
    const auto expiresAt = parseIso8601(lease["expiresAt"].get<std::string>());
    const auto graceEndsAt = parseIso8601(lease["graceEndsAt"].get<std::string>());
    ASSERT_TRUE(expiresAt && graceEndsAt);
    // The lease runs out before its grace does, which leaves a span in which it has expired but
    // can still be renewed.
    EXPECT_LT(*expiresAt, *graceEndsAt);
    QStringList schemes;
    for (const Json &node : lease["nodes"]) {
        const QUrl link(QString::fromStdString(node["config"].get<std::string>()));
        schemes << link.scheme();
        EXPECT_EQ(link.host(), QStringLiteral("127.0.0.1"));
        EXPECT_GT(link.port(), 0);
    }
    // Compares the order too, so the lease has to list the nodes in the order vless, hysteria2,
    // tuic.
    EXPECT_EQ(schemes, (QStringList{"vless", "hysteria2", "tuic"}));

    // Renewal keeps the lease and its id, so a client can go on using the id it holds. An id the
    // server did not issue gets 404.
    const Json renewed =
        call("POST", "/api/v1/vpn/lease/renew", Json{{"leaseId", lease["leaseId"]}}, device).json();
    EXPECT_EQ(renewed["allowed"], true);
    EXPECT_EQ(renewed["leaseId"], lease["leaseId"]);
    EXPECT_EQ(call("POST", "/api/v1/vpn/lease/renew", Json{{"leaseId", "lease-unknown"}}, device).status, 404);

    const Json nodes = call("GET", "/api/v1/vpn/nodes", std::nullopt, device).json();
    EXPECT_EQ(nodes["allowed"], true);
    ASSERT_EQ(nodes["nodes"].size(), 3U);
    // The node list describes the nodes without their share links; those come with a lease.
    EXPECT_FALSE(nodes["nodes"][0].contains("config"));

    // An order, paid on its checkout page, extends the membership by the plan's days.
    const Json catalog = call("GET", "/api/v1/payments/catalog", std::nullopt, access).json();
    EXPECT_EQ(catalog["available"], true);
    // A method's rejectsWith setting must not show up in the catalog that clients read.
    EXPECT_FALSE(catalog["methods"][1].contains("rejectsWith"));
    // The requestId makes ordering repeatable: the same request is sent twice below, and the
    // second answer must name the order already made, not a new one.
    const Json orderRequest{
        {"planId", "plan-month"}, {"paymentMethod", 1}, {"requestId", "req-1"}, {"replaces", nullptr}};
    const Json order = call("POST", "/api/v1/payments/orders", orderRequest, access).json();
    EXPECT_EQ(order["status"], "pending");
    EXPECT_EQ(call("POST", "/api/v1/payments/orders", orderRequest, access).json()["number"], order["number"]);
    const QString number = QString::fromStdString(order["number"].get<std::string>());
    const QUrl checkout(QString::fromStdString(order["checkoutUrl"].get<std::string>()));
    // The checkout link has to match the server's own scheme, https with TLS and http without.
    // Only its path is passed on below, since the client puts the server's address in front
    // itself.
    EXPECT_EQ(checkout.scheme(), QUrl(_server->url()).scheme());
    // Opening the page is what pays the order, and it takes no token. The confirm request that
    // follows then reports the order as paid.
    const ServerReply page = call("GET", checkout.path());
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.startsWith("text/html"));
    const Json paid =
        call("POST", "/api/v1/payments/orders/" + number + "/confirm", Json::object(), access).json();
    EXPECT_EQ(paid["status"], "paid");
    // The order keeps the membership end from before the payment, which must equal the one read at
    // the start of the flow.
    EXPECT_EQ(paid["allowedUntilBefore"], me["allowedUntil"]);
    const Json after = call("GET", "/api/v1/me", std::nullopt, access).json();
    // The plan adds exactly 30 days, 720 hours, to the old end. Had it counted from the moment of
    // payment, the difference would depend on how much membership was left.
    EXPECT_EQ(*parseIso8601(after["allowedUntil"].get<std::string>()) - *allowedUntil,
              std::chrono::hours(24 * 30));
    EXPECT_EQ(call("GET", "/api/v1/payments/orders", std::nullopt, access).json()["orders"][0]["number"],
              order["number"]);

    // A failed attempt is uploaded, and a support message that names it attaches it.
    const Json receipt =
        call("POST", "/api/v1/diagnostics/connection-results", connectionResult("attempt-42", "failure"), device)
            .json();
    // The whole object is compared, so the receipt may hold nothing beyond these two keys.
    EXPECT_EQ(receipt, (Json{{"accepted", true}, {"attemptId", "attempt-42"}}));
    const Json message{
        {"content", "  It does not connect  "}, {"clientRequestId", "c-1"}, {"diagnosticId", "attempt-42"}};
    // No conversation exists yet, so this message opens one. The blanks around the content are cut
    // off, and diagnosticId finds the upload by its attemptId.
    const Json posted = call("POST", "/api/v1/support/messages", message, access).json();
    const std::string conversationId = posted["conversation"]["id"];
    ASSERT_EQ(posted["messages"].size(), 1U);
    EXPECT_EQ(posted["messages"][0]["role"], "user");
    EXPECT_EQ(posted["messages"][0]["body"], "It does not connect");
    EXPECT_EQ(posted["conversation"]["aiState"], "processing");
    // The user's own message does not count as unread; the assistant's reply below raises the
    // number to 1.
    EXPECT_EQ(posted["conversation"]["unreadCount"], 0);
    // A signed-in user reaches the conversation by access token, so no guest token is handed out.
    EXPECT_FALSE(posted.contains("guestToken"));
    EXPECT_EQ(posted["diagnostics"][0]["id"], "attempt-42");
    EXPECT_EQ(posted["diagnostics"][0]["errorCode"], "core_start_failed");
    // The automatic reply comes at the second read after the message.
    const QString conversationPath = "/api/v1/support/conversation/" + QString::fromStdString(conversationId);
    // Reading moves the conversation on: the first read still shows one message and "processing",
    // the second shows the reply. An extra read between the two would break the counts below.
    const Json firstRead = call("GET", conversationPath, std::nullopt, access).json();
    EXPECT_EQ(firstRead["messages"].size(), 1U);
    EXPECT_EQ(firstRead["conversation"]["aiState"], "processing");
    const Json snapshot = call("GET", conversationPath, std::nullopt, access).json();
    ASSERT_EQ(snapshot["messages"].size(), 2U);
    EXPECT_EQ(snapshot["messages"][1]["role"], "assistant");
    EXPECT_EQ(snapshot["conversation"]["aiState"], "ready");
    EXPECT_EQ(snapshot["conversation"]["unreadCount"], 1);
    // The same client request sent again adds nothing.
    EXPECT_EQ(call("POST", conversationPath + "/messages", message, access).json()["messages"].size(), 2U);

    // The issue is taken from the snapshot that already holds the reply. Its feedback and the read
    // mark are separate requests, and the reread checks both effects: the issue is resolved and
    // the unread count is back to 0.
    const std::string issueId = snapshot["issues"][0]["id"];
    EXPECT_EQ(call("POST", conversationPath + "/issues/" + QString::fromStdString(issueId) + "/feedback",
                   Json{{"issueId", issueId}, {"status", "resolved"}}, access)
                  .status,
              200);
    EXPECT_EQ(call("POST", conversationPath + "/read", Json::object(), access).status, 200);
    const Json reread = call("GET", conversationPath, std::nullopt, access).json();
    EXPECT_EQ(reread["issues"][0]["status"], "resolved");
    EXPECT_EQ(reread["conversation"]["unreadCount"], 0);

    // Needs no token. Version 1.5.0 with build 60 is older than the 1.5.3 on offer, so an update
    // must be named.
    const Json update = call("GET", "/api/v1/client-updates/check?platform=windows&architecture=x64&channel=stable"
                                    "&version=1.5.0&build=60&installationId=install-1")
                            .json();
    EXPECT_EQ(update["updateAvailable"], true);
    EXPECT_EQ(update["version"], "1.5.3");
    // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(update["artifact"]["sha256"].get<std::string>().size(), 64U);
}

TEST_F(ControlServerTest, NotificationsKeepTheirReadMarksPerAccount) {
    const QString member = signIn(kMember, kMemberPassword);
    // Asks the server anew at each call, so the counts reflect the read marks set in between.
    const auto inbox = [&](const QString &token) {
        return call("GET", "/api/v1/notifications", std::nullopt, token).json();
    };
    const Json first = inbox(member);
    ASSERT_EQ(first["messages"].size(), 2U);
    EXPECT_EQ(first["unreadCount"], 2);
    EXPECT_EQ(first["messages"][0]["readAt"], nullptr);
    EXPECT_TRUE(parseIso8601(first["messages"][0]["startsAt"].get<std::string>()).has_value());
    // The answer gives the start as a time in startsAt, checked above; a startsMinutes key must
    // not appear next to it.
    EXPECT_FALSE(first["messages"][0].contains("startsMinutes"));

    const QString id = QString::fromStdString(first["messages"][0]["id"].get<std::string>());
    EXPECT_EQ(call("POST", "/api/v1/notifications/" + id + "/read", std::nullopt, member).status, 200);
    // Marking the same message again succeeds and changes nothing: of 2 unread messages 1 is left,
    // not 0.
    EXPECT_EQ(call("POST", "/api/v1/notifications/" + id + "/read", std::nullopt, member).status, 200);
    EXPECT_EQ(inbox(member)["unreadCount"], 1);
    EXPECT_EQ(call("POST", "/api/v1/notifications/notice-unknown/read", std::nullopt, member).status, 404);

    // Another account's inbox is its own.
    const QString newcomer = signIn(kFree, kFreePassword);
    // The member's message id gets the same 404 here as an id that does not exist.
    EXPECT_EQ(call("POST", "/api/v1/notifications/" + id + "/read", std::nullopt, newcomer).status, 404);
    EXPECT_EQ(call("POST", "/api/v1/notifications/read-all", std::nullopt, newcomer).status, 200);
    EXPECT_EQ(inbox(newcomer)["unreadCount"], 0);
    // The newcomer's read-all has to leave the member's one unread message alone.
    EXPECT_EQ(inbox(member)["unreadCount"], 1);
}

TEST_F(ControlServerTest, PublishedNotificationsReachTheNamedAccountFirstInItsInbox) {
    const QString member = signIn(kMember, kMemberPassword);
    // The title holds markup on purpose: it must come back letter for letter, neither escaped nor
    // stripped.
    const Json notice{{"username", kMember},      {"kind", "payment"},        {"priority", "urgent"},
                      {"showBanner", true},       {"action", "payment_orders"}, {"titleEn", "<b>Paid</b>"},
                      {"bodyEn", "Order 42 is paid."}};
    const Json published = call("POST", "/_dev/notifications", notice).json();
    // Counts the accounts the notice went to, here the one named by username.
    EXPECT_EQ(published["accounts"], 1);
    const Json inbox = call("GET", "/api/v1/notifications", std::nullopt, member).json();
    // The demo data gives this account two messages, and the new one makes three. It has to come
    // first, ahead of the seeded ones, and none of the three has been read.
    ASSERT_EQ(inbox["messages"].size(), 3U);
    const Json &first = inbox["messages"][0];
    EXPECT_EQ(first["id"], published["id"]);
    EXPECT_EQ(first["kind"], "payment");
    EXPECT_EQ(first["showBanner"], true);
    EXPECT_EQ(first["action"], "payment_orders");
    EXPECT_EQ(first["titleEn"], "<b>Paid</b>");
    EXPECT_TRUE(first["readAt"].is_null());
    EXPECT_EQ(inbox["unreadCount"], 3);
    // An unknown username is refused with 404 instead of being reported as a notice that reached
    // no one.
    EXPECT_EQ(call("POST", "/_dev/notifications", Json{{"username", "nobody"}}).status, 404);
}

TEST_F(ControlServerTest, AccountWithoutMembershipIsRefusedNodesUntilItPays) {
    const QString access = signIn(kFree, kFreePassword);
    const QString device = registerDevice(access, "free-pc");
    const Json lease = call("POST", "/api/v1/vpn/lease", Json::object(), device).json();
    // The refusal is an ordinary lease answer with a reason and an empty node list, not an error
    // status. Comparing the whole object shows that it carries no lease id or times.
    EXPECT_EQ(lease, (Json{{"allowed", false}, {"reason", "account_unpaid"}, {"nodes", Json::array()}}));
    EXPECT_EQ(call("GET", "/api/v1/vpn/nodes", std::nullopt, device).json()["reason"], "account_unpaid");
    // The public catalog shows its three nodes whatever the account has paid; it takes no token.
    EXPECT_EQ(call("GET", "/api/v1/vpn/catalog").json()["nodes"].size(), 3U);

    // The declining method is refused by the provider; the card pays.
    const ServerReply rejected = call(
        "POST", "/api/v1/payments/orders",
        Json{{"planId", "plan-month"}, {"paymentMethod", 2}, {"requestId", "r-1"}, {"replaces", nullptr}}, access);
    // A refusal by the payment provider has a status and code of its own, so it can be told from
    // bad input.
    EXPECT_EQ(rejected.status, 422);
    EXPECT_EQ(rejected.errorCode(), "payment_provider_rejected");
    // Two orders with different request ids: r-2 is made first, and r-3 names its number in
    // "replaces". With the same id the server would hand back the earlier order, as the member
    // flow shows.
    const Json first =
        call("POST", "/api/v1/payments/orders",
             Json{{"planId", "plan-month"}, {"paymentMethod", 1}, {"requestId", "r-2"}, {"replaces", nullptr}},
             access)
            .json();
    const Json second = call("POST", "/api/v1/payments/orders",
                             Json{{"planId", "plan-quarter"},
                                  {"paymentMethod", 1},
                                  {"requestId", "r-3"},
                                  {"replaces", first["number"]}},
                             access)
                            .json();
    const QString firstNumber = QString::fromStdString(first["number"].get<std::string>());
    // Confirming the replaced order reports its state and does not pay it, and deleting it is
    // refused with 409.
    EXPECT_EQ(call("POST", "/api/v1/payments/orders/" + firstNumber + "/confirm", Json::object(), access)
                  .json()["status"],
              "replaced");
    EXPECT_EQ(call("POST", "/api/v1/payments/orders/" + firstNumber + "/delete", Json::object(), access).status,
              409);

    // Loading the second order's checkout page pays it, and no confirm request is needed for the
    // membership to start.
    EXPECT_EQ(call("GET", QUrl(QString::fromStdString(second["checkoutUrl"].get<std::string>())).path()).status,
              200);
    const Json me = call("GET", "/api/v1/me", std::nullopt, access).json();
    EXPECT_EQ(me["status"], "active");
    // The device token from before the payment now gets a lease, without a new registration.
    EXPECT_EQ(call("POST", "/api/v1/vpn/lease", Json::object(), device).json()["allowed"], true);
}

TEST_F(ControlServerTest, DevicesFillTheQuotaAndRemovedDevicesLoseTheirNodes) {
    const QString access = signIn(kMember, kMemberPassword);
    const QString first = registerDevice(access, "quota-pc");
    // Registering the same computer again renews its token without taking a second slot.
    const QString again = registerDevice(access, "quota-pc");
    EXPECT_NE(first, again);
    // The renewed registration puts the earlier token out of use, so the node list refuses it as
    // unauthorized.
    EXPECT_EQ(call("GET", "/api/v1/vpn/nodes", std::nullopt, first).status, 401);

    // The account has two slots, one held by a device from the demo data and one by quota-pc. A
    // third computer is refused until a slot is freed below.
    const ServerReply full = call("POST", "/api/v1/devices", registration("other-pc"), access);
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(full.errorCode(), "device_limit_reached");

    const Json devices = call("GET", "/api/v1/devices", std::nullopt, access).json()["devices"];
    ASSERT_EQ(devices.size(), 2U);
    // The list starts with the device from the demo data; removing that one leaves quota-pc in
    // place.
    const std::string seeded = devices[0]["id"];
    // The first removal succeeds and frees the slot. The same request again gets 404, just like
    // the id of a device that is not the account's.
    EXPECT_EQ(call("POST", QString::fromStdString("/api/v1/devices/" + seeded + "/remove"), Json::object(), access)
                  .status,
              200);
    EXPECT_EQ(call("POST", QString::fromStdString("/api/v1/devices/" + seeded + "/remove"), Json::object(), access)
                  .status,
              404);
    EXPECT_EQ(call("POST", "/api/v1/devices/device-of-someone/remove", Json::object(), access).status, 404);
    // The registration that failed with 409 above now succeeds in the freed slot.
    const QString other = registerDevice(access, "other-pc");

    // The registration helper returns just the token, so the device's id is looked up through the
    // session route.
    const std::string ownId =
        call("POST", "/api/v1/devices/session", Json{{"deviceToken", other.toStdString()}}, access)
            .json()["device"]["id"];
    EXPECT_EQ(call("POST", QString::fromStdString("/api/v1/devices/" + ownId + "/remove"), Json::object(), access)
                  .status,
              200);
    // The token of a removed device is still recognised, and the answer names the reason. A token
    // that was replaced gets a bare 401 instead, as seen above.
    EXPECT_EQ(call("GET", "/api/v1/vpn/nodes", std::nullopt, other).json()["reason"], "device_removed");
    const ServerReply bind =
        call("POST", "/api/v1/devices/session", Json{{"deviceToken", other.toStdString()}}, access);
    // Binding and uploading have no place for a reason in a normal answer, so a removed device
    // gets 403 there.
    EXPECT_EQ(bind.status, 403);
    EXPECT_EQ(bind.errorCode(), "invalid_device");
    const ServerReply upload = call("POST", "/api/v1/diagnostics/incidents",
                                    Json{{"schemaVersion", 1}, {"incidentId", "incident-1"}}, other);
    EXPECT_EQ(upload.status, 403);
}

TEST_F(ControlServerTest, SeededDevicesKeepWhenTheyWereSeenAndWhetherTheyWereRemoved) {
    const Json devices = call("GET", "/api/v1/devices", std::nullopt, signIn("fleet", "fleet-pass")).json()["devices"];
    // Keyed by id, so the checks do not depend on the order of the list. A missing device makes
    // at() throw, which fails the test.
    std::map<std::string, Json> byId;
    for (const Json &device : devices) {
        byId[device["id"]] = device;
    }
    EXPECT_TRUE(byId.at("device-fleet-mac")["lastSeenAt"].is_null());
    EXPECT_TRUE(byId.at("device-fleet-phone")["lastSeenAt"].is_string());
    // Removed and revoked are separate marks: this device has the first without the second.
    EXPECT_EQ(byId.at("device-fleet-removed")["removed"], true);
    EXPECT_EQ(byId.at("device-fleet-removed")["revoked"], false);
    EXPECT_EQ(byId.at("device-fleet-revoked")["revoked"], true);
    EXPECT_EQ(byId.at("device-fleet-matepad")["platform"], "HarmonyOS Next");

    // Three active devices fill the quota account's three slots; its revoked one holds none.
    const ServerReply full =
        call("POST", "/api/v1/devices", registration("quota-test-pc"), signIn("quota", "quota-pass"));
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(full.errorCode(), "device_limit_reached");
}

TEST_F(ControlServerTest, RegistrationAndPasswordResetUseTheLoggedEmailCodes) {
    // With this header the answer to a code request carries a statusToken, by which the delivery
    // of the mail can be followed.
    const http::HttpHeaders receipt{{"X-Email-Delivery-Receipt", "1"}};
    const ServerReply sent =
        call("POST", "/api/v1/register/email-code", Json{{"email", "new@tarvo.test"}}, std::nullopt, receipt);
    ASSERT_EQ(sent.status, 200);
    const std::string statusToken = sent.json()["statusToken"];
    // Each poll moves the delivery one step on: the first answers "submitted", the second, with
    // the same token, "accepted_by_server". An unknown token is answered with the status "unknown"
    // instead of an error.
    EXPECT_EQ(call("POST", "/api/v1/email-code/status", Json{{"statusToken", statusToken}}).json()["status"],
              "submitted");
    EXPECT_EQ(call("POST", "/api/v1/email-code/status", Json{{"statusToken", statusToken}}).json()["status"],
              "accepted_by_server");
    EXPECT_EQ(call("POST", "/api/v1/email-code/status", Json{{"statusToken", "nope"}}).json()["status"],
              "unknown");
    EXPECT_EQ(call("POST", "/api/v1/register/email-code", Json{{"email", "not-an-address"}}).errorCode(),
              "email_invalid");
    // The pattern's group is what waitForLog gives back, here the six digits. Naming the address
    // and the purpose keeps it from picking up another mail's code.
    const std::string code =
        _server->waitForLog(QStringLiteral("new@tarvo.test \\(register\\): (\\d{6})")).toStdString();
    ASSERT_EQ(code.size(), 6U);

    const auto registerWith = [&](const std::string &username, const std::string &emailCode) {
        return call("POST", "/api/v1/register",
                    Json{{"username", username},
                         {"password", "long-enough"},
                         {"email", "new@tarvo.test"},
                         {"emailCode", emailCode}});
    };
    // The wrong code must differ from the real one, which may by chance be 000000; in that case
    // 111111 is sent.
    EXPECT_EQ(registerWith("fresh", code == "000000" ? "111111" : "000000").errorCode(), "email_code_invalid");
    // The code is right in these two calls, but one name is not acceptable and the other is taken.
    // Neither refusal uses the code up, since the registration after them succeeds with it.
    EXPECT_EQ(registerWith("no", code).errorCode(), "invalid_input");
    EXPECT_EQ(registerWith(kMember, code).errorCode(), "conflict");
    EXPECT_EQ(registerWith("fresh", code).status, 200);
    EXPECT_EQ(registerWith("fresh2", code).errorCode(), "conflict"); // the address is taken now

    // A new account starts with the trial that the offer describes.
    const Json offer = call("GET", "/api/v1/register/trial").json();
    const Json user = call("GET", "/api/v1/me", std::nullopt, signIn("fresh", "long-enough")).json();
    EXPECT_EQ(user["trial"], (Json{{"limitBytes", offer["limitBytes"]}, {"usedBytes", 0}}));

    // A reset code goes out only for a matching username and address, with the same answer.
    EXPECT_EQ(
        call("POST", "/api/v1/password-reset/email-code", Json{{"email", "new@tarvo.test"}, {"username", kMember}})
            .status,
        200);
    // This pair matches, while the member's name above does not belong to the address. Both
    // answers are 200, so the answer alone does not tell which accounts exist.
    EXPECT_EQ(
        call("POST", "/api/v1/password-reset/email-code", Json{{"email", "new@tarvo.test"}, {"username", "fresh"}})
            .status,
        200);
    const std::string resetCode =
        _server->waitForLog(QStringLiteral("new@tarvo.test \\(reset\\): (\\d{6})")).toStdString();
    ASSERT_EQ(resetCode.size(), 6U);
    // The matching request came second and its line has already been awaited, so a count of 1
    // shows that the mismatched request produced no code.
    EXPECT_EQ(_server->log().count(QStringLiteral("(reset)")), 1);
    // Opened before the reset, to show below that a new password ends the sessions that are
    // already signed in.
    const QString oldSession = signIn("fresh", "long-enough");
    ASSERT_EQ(call("POST", "/api/v1/password-reset",
                   Json{{"username", "fresh"},
                        {"email", "new@tarvo.test"},
                        {"emailCode", resetCode},
                        {"newPassword", "another-one"}})
                  .status,
              200);
    EXPECT_EQ(call("GET", "/api/v1/me", std::nullopt, oldSession).status, 401);
    EXPECT_EQ(call("POST", "/api/v1/login", Json{{"username", "fresh"}, {"password", "long-enough"}}).status, 401);
    EXPECT_FALSE(signIn("fresh", "another-one").isEmpty());
    // The new password has been sent twice by now, in the reset and in the sign-in, and neither
    // may leave it in the log.
    EXPECT_FALSE(_server->log().contains(QStringLiteral("another-one")));

    // A code is used up by its reset, and a registration code resets nothing.
    const auto resetWith = [&](const std::string &emailCode) {
        return call("POST", "/api/v1/password-reset",
                    Json{{"username", "fresh"},
                         {"email", "new@tarvo.test"},
                         {"emailCode", emailCode},
                         {"newPassword", "a-third-one"}});
    };
    EXPECT_EQ(resetWith(resetCode).errorCode(), "email_code_invalid");
    // The newest code is now one for registration. It is valid for its own purpose, so its refusal
    // below shows that a reset also checks what a code was sent for.
    ASSERT_EQ(call("POST", "/api/v1/register/email-code", Json{{"email", "new@tarvo.test"}}).status, 200);
    // The dev mailbox lists the newest mail first, which makes entry 0 the code just requested.
    const Json newest = call("GET", "/_dev/mail?to=new@tarvo.test").json()["mail"][0];
    ASSERT_EQ(newest["purpose"], "register");
    const std::string registrationCode = newest["code"];
    ASSERT_EQ(registrationCode.size(), 6U);
    EXPECT_EQ(resetWith(registrationCode).errorCode(), "email_code_invalid");
    // The two refused resets must have left the password as it was.
    EXPECT_FALSE(signIn("fresh", "another-one").isEmpty());
}

TEST_F(ControlServerTest, TheDevMailboxHoldsTheCodesAndTheDevRoutesScriptTheirDelivery) {
    const http::HttpHeaders receipt{{"X-Email-Delivery-Receipt", "1"}};
    // Sends the receipt header each time, so a missing statusToken below comes from the delivery
    // script and not from the request.
    const auto sendCode = [&](const std::string &address) {
        return call("POST", "/api/v1/register/email-code", Json{{"email", address}}, std::nullopt, receipt);
    };
    // Each call counts as one step in the delivery, so the number of polls below decides which
    // status is seen.
    const auto poll = [&](const Json &token) {
        return call("POST", "/api/v1/email-code/status", Json{{"statusToken", token}}).json()["status"];
    };
    const auto mail = [&](const char *address) {
        return call("GET", QStringLiteral("/_dev/mail?to=%1").arg(QLatin1String(address))).json()["mail"];
    };

    // The next code to the address follows its script; the last status repeats.
    ASSERT_EQ(call("POST", "/_dev/delivery",
                   Json{{"to", "Mail@Tarvo.test"}, {"statuses", Json::array({"submitted", "delayed", "bounced"})}})
                  .status,
              200);
    const Json token = sendCode("mail@tarvo.test").json()["statusToken"];
    EXPECT_EQ(poll(token), "submitted");
    EXPECT_EQ(poll(token), "delayed");
    EXPECT_EQ(poll(token), "bounced");
    EXPECT_EQ(poll(token), "bounced");
    // The script is used up: the code after it is handed over and then accepted.
    const Json plain = sendCode("mail@tarvo.test").json()["statusToken"];
    EXPECT_EQ(poll(plain), "submitted");
    EXPECT_EQ(poll(plain), "accepted_by_server");
    // The script can also hold back the statusToken. The code is still sent, but the answer is an
    // empty object even though the receipt header asked for a token.
    ASSERT_EQ(call("POST", "/_dev/delivery", Json{{"to", "mail@tarvo.test"}, {"statusToken", false}}).status, 200);
    EXPECT_EQ(sendCode("mail@tarvo.test").json(), Json::object());
    // A script has to say something: with neither statuses nor statusToken it is refused. So are
    // the two below, whose values have the wrong type.
    EXPECT_EQ(call("POST", "/_dev/delivery", Json{{"to", "mail@tarvo.test"}}).errorCode(), "invalid_input");
    for (const Json &script : {Json{{"to", "mail@tarvo.test"}, {"statusToken", "no"}},
                               Json{{"to", "mail@tarvo.test"}, {"statuses", "submitted"}}}) {
        EXPECT_EQ(call("POST", "/_dev/delivery", script).errorCode(), "invalid_input") << script.dump();
    }

    // Newest first, each with its purpose and time; other addresses see none of it.
    const Json box = mail("MAIL@tarvo.test");
    // Three codes have gone out so far: the scripted one, the plain one and the one without a
    // token. Refused scripts send none.
    ASSERT_EQ(box.size(), 3U);
    EXPECT_EQ(box[0]["purpose"], "register");
    EXPECT_TRUE(box[0]["sentAt"].is_string());
    EXPECT_EQ(box[0]["code"].get<std::string>().size(), 6U);
    // The mailbox and the log have to show the same code, and the log names it once.
    EXPECT_EQ(_server->log().count(QString::fromStdString(box[0]["code"].get<std::string>())), 1);
    EXPECT_EQ(mail("other@tarvo.test").size(), 0U);

    // An expired code is refused; only the latest code counts.
    const auto registerWith = [&](const std::string &emailCode) {
        return call("POST", "/api/v1/register",
                    Json{{"username", "mailer"}, {"password", "long-enough"}, {"email", "mail@tarvo.test"},
                         {"emailCode", emailCode}});
    };
    // Two random codes can be equal. The older one would then also be the latest and be accepted,
    // so the check is skipped.
    if (box[1]["code"] != box[0]["code"]) {
        EXPECT_EQ(registerWith(box[1]["code"]).errorCode(), "email_code_invalid");
    }
    // Expires the codes sent to this address without waiting for their time to pass. The latest
    // code would still have been accepted, so the refusal below is due to the expiry.
    ASSERT_EQ(call("POST", "/_dev/mail/expire", Json{{"to", "mail@tarvo.test"}}).status, 200);
    EXPECT_EQ(registerWith(box[0]["code"]).errorCode(), "email_code_invalid");

    // Five code requests an hour per address, whatever their purpose.
    for (int request = 0; request < 2; ++request) {
        // Three codes were sent to this address above, so these two bring it to five, and the
        // reset request after the loop is the sixth. It is refused although it is the first of its
        // kind, because the purposes share one count.
        EXPECT_EQ(sendCode("mail@tarvo.test").status, 200);
    }
    const ServerReply limited =
        call("POST", "/api/v1/password-reset/email-code", Json{{"email", "mail@tarvo.test"}, {"username", "x"}});
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.errorCode(), "email_code_limited");
    // Another address has a count of its own and is not held back.
    EXPECT_EQ(sendCode("other@tarvo.test").status, 200);
}

TEST_F(ControlServerTest, TheTrialOfferIsSwitchedByItsDevRouteAndAStatusFaultCarriesAGivenCode) {
    // The offer replaces the one from the demo data, and the public route adds "available" to it.
    ASSERT_EQ(call("POST", "/_dev/trial-offer", Json{{"offer", Json{{"hours", 48}, {"limitBytes", 1500000000}}}}).status,
              200);
    EXPECT_EQ(call("GET", "/api/v1/register/trial").json(),
              (Json{{"available", true}, {"hours", 48}, {"limitBytes", 1500000000}}));
    // A null offer withdraws the trial, and the public answer then has no hours or limit at all.
    ASSERT_EQ(call("POST", "/_dev/trial-offer", Json{{"offer", nullptr}}).status, 200);
    EXPECT_EQ(call("GET", "/api/v1/register/trial").json(), (Json{{"available", false}}));
    // A bare number, hours given as text and a fraction of a byte are refused.
    for (const Json &offer : {Json(5), Json{{"hours", "72"}}, Json{{"hours", 48}, {"limitBytes", 1.5}}}) {
        EXPECT_EQ(call("POST", "/_dev/trial-offer", Json{{"offer", offer}}).errorCode(), "invalid_input")
            << offer.dump();
    }

    // With "code" the fault answers in the usual error envelope under that code. Without it the
    // code follows from the status: the fault test gets internal_error for 503 and rate_limited
    // for 429.
    addFault(Json{{"route", "/api/v1/register/email-code"},
                  {"kind", "status"},
                  {"status", 503},
                  {"code", "email_unavailable"},
                  {"times", 1}});
    const ServerReply unavailable = call("POST", "/api/v1/register/email-code", Json{{"email", "a@tarvo.test"}});
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.errorCode(), "email_unavailable");
}

TEST_F(ControlServerTest, GuestConversationsAreReachedOnlyWithTheirGuestToken) {
    // Sent without a token, so the server opens a guest conversation and gives out the guest
    // token. From here on that token is the sole way in.
    const Json created = call("POST", "/api/v1/support/conversation", Json::object()).json();
    const std::string guestToken = created["guestToken"];
    const QString path = "/api/v1/support/conversation/" + QString::fromStdString(created["conversation"]["id"]);
    const http::HttpHeaders guest{{"X-Support-Guest-Token", QByteArray::fromStdString(guestToken)}};

    const Json answered = call("POST", path + "/messages", Json{{"content", "hello"}}, std::nullopt, guest).json();
    EXPECT_EQ(answered["messages"].size(), 1U);
    EXPECT_EQ(answered["guestToken"], guestToken);
    // The same rule as for members: the first read after a message shows just the message, the
    // second also the reply.
    EXPECT_EQ(call("GET", path, std::nullopt, std::nullopt, guest).json()["messages"].size(), 1U);
    EXPECT_EQ(call("GET", path, std::nullopt, std::nullopt, guest).json()["messages"].size(), 2U);
    // Content of blanks counts as empty, since the blanks around a message are cut off.
    EXPECT_EQ(call("POST", path + "/messages", Json{{"content", "   "}}, std::nullopt, guest).errorCode(),
              "invalid_input");

    // No token at all gets 401. A foreign guest token and a signed-in member both get 404, the
    // same answer as for a conversation that does not exist.
    EXPECT_EQ(call("GET", path).status, 401);
    const http::HttpHeaders stranger{{"X-Support-Guest-Token", "guest-someone-else"}};
    EXPECT_EQ(call("GET", path, std::nullopt, std::nullopt, stranger).status, 404);
    EXPECT_EQ(call("GET", path, std::nullopt, signIn(kMember, kMemberPassword)).status, 404);
}

TEST_F(ControlServerTest, DiagnosticUploadsAreAcknowledgedWithTheirIds) {
    const QString device = registerDevice(signIn(kMember, kMemberPassword), "diag-pc");
    struct Case {
        QString path;
        const char *idKey;
        bool deviceToken;
    };
    // The routes differ in the key that names the record and in whether a device token is needed;
    // the public one is called without a token.
    const std::vector<Case> cases = {
        {"/api/v1/diagnostics/connection-results", "attemptId", true},
        {"/api/v1/diagnostics/incidents", "incidentId", true},
        {"/api/v1/diagnostics/app-incidents", "incidentId", true},
        {"/api/v1/diagnostics/public-app-incidents", "incidentId", false},
    };
    for (const Case &c : cases) {
        const auto token = c.deviceToken ? std::optional<QString>(device) : std::nullopt;
        const Json record{{"schemaVersion", 1}, {c.idKey, "id-1"}, {"metadata", Json::object()}};
        // The receipt repeats the id under the key it was sent with, and holds nothing else but
        // "accepted".
        EXPECT_EQ(call("POST", c.path, record, token).json(), (Json{{"accepted", true}, {c.idKey, "id-1"}}))
            << c.path.toStdString();
        // The id and schemaVersion are both required, so each of these two calls leaves one of
        // them out.
        EXPECT_EQ(call("POST", c.path, Json{{"schemaVersion", 1}}, token).errorCode(), "invalid_input");
        EXPECT_EQ(call("POST", c.path, Json{{c.idKey, "id-2"}}, token).errorCode(), "invalid_input");
    }
}

TEST_F(ControlServerTest, UpdateCheckOffersOnlyNewerBuildsOfTheSameTarget) {
    struct Case {
        QString query;
        int status;
        bool offered;
    };
    // The first row is the one that gets an offer, and the others depart from it: already up to
    // date, another spelling of the platform, another architecture, another channel, a build that
    // is not a number, no installationId. The last two are bad requests, for which "offered" is
    // not looked at.
    const std::vector<Case> cases = {
        {"platform=windows&architecture=x64&channel=stable&version=1.5.2&build=66&installationId=i", 200, true},
        {"platform=windows&architecture=x64&channel=stable&version=1.5.3&build=67&installationId=i", 200, false},
        {"platform=Windows&architecture=x64&channel=stable&version=1.5.2&build=66&installationId=i", 200, false},
        {"platform=windows&architecture=arm64&channel=stable&version=1.5.2&build=66&installationId=i", 200, false},
        {"platform=windows&architecture=x64&channel=beta&version=1.5.2&build=66&installationId=i", 200, false},
        {"platform=windows&architecture=x64&channel=stable&version=1.5.2&build=x&installationId=i", 400, false},
        {"platform=windows&architecture=x64&channel=stable&version=1.5.2&build=66", 400, false},
    };
    for (const Case &c : cases) {
        const ServerReply reply = call("GET", "/api/v1/client-updates/check?" + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query.toStdString();
        if (c.status == 200) {
            EXPECT_EQ(reply.json()["updateAvailable"], c.offered) << c.query.toStdString();
        }
    }
}

TEST_F(ControlServerTest, FaultsReplaceTheAnswersOfTheirRoutes) {
    const QString device = registerDevice(signIn(kMember, kMemberPassword), "fault-pc");
    // Asks the route that the faults below are set on. Each call may use up one of a fault's
    // "times", so the number of calls matters.
    const auto nodes = [&] { return call("GET", "/api/v1/vpn/nodes", std::nullopt, device); };

    // With "times" at 2 the fault answers two requests and is then gone; the third gets the real
    // list.
    addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"kind", "status"}, {"status", 503}, {"times", 2}});
    EXPECT_EQ(nodes().status, 503);
    const ServerReply second = nodes();
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(second.errorCode(), "internal_error");
    EXPECT_EQ(nodes().status, 200);

    // A given body is sent as it stands in place of the JSON envelope, like the error page of a
    // proxy.
    addFault(Json{{"route", "/api/v1/vpn/nodes"},
                  {"kind", "status"},
                  {"status", 502},
                  {"body", "<html>bad gateway</html>"},
                  {"times", 1}});
    const ServerReply html = nodes();
    EXPECT_EQ(html.status, 502);
    EXPECT_EQ(html.body, "<html>bad gateway</html>");

    addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"kind", "status"}, {"status", 429}, {"times", 1}});
    EXPECT_EQ(nodes().errorCode(), "rate_limited");

    addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"kind", "malformed_json"}, {"times", 1}});
    const ServerReply malformed = nodes();
    // The status says success, so a client notices this fault only when it parses the body.
    EXPECT_EQ(malformed.status, 200);
    EXPECT_THROW((void)json::parse(malformed.body.toStdString()), FormatException);

    // Sizes of exactly 2 MiB (2 * 1024 * 1024 bytes) and one byte more. The body must have
    // precisely the size asked for and still be valid JSON, so that a client which refuses it does
    // so for its size alone.
    for (const qint64 bytes : {qint64{2'097'152}, qint64{2'097'153}}) {
        addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"kind", "oversized"}, {"bytes", bytes}, {"times", 1}});
        const ServerReply large = nodes();
        EXPECT_EQ(large.body.size(), bytes);
        EXPECT_TRUE(json::parse(large.body.toStdString()).is_object());
    }

    // The device token is valid; the fault has to look the same as a genuine refusal, with the
    // same status and code.
    addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"kind", "unauthorized"}, {"times", 1}});
    const ServerReply unauthorized = nodes();
    EXPECT_EQ(unauthorized.status, 401);
    EXPECT_EQ(unauthorized.errorCode(), "unauthorized");

    // No "times" is given here, so the fault is cleared by the DELETE below instead of being
    // counted down.
    addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"kind", "drop"}});
    EXPECT_THROW((void)nodes(), http::HttpException);
    EXPECT_EQ(call("DELETE", "/_dev/faults").status, 200);
    EXPECT_EQ(nodes().status, 200);

    // A fault for another method leaves the route alone.
    addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"method", "POST"}, {"kind", "drop"}});
    EXPECT_EQ(nodes().status, 200);
    // The fault did not apply to the GET, so it is still listed. Deleting answers with the list as
    // it is afterwards, which is empty.
    EXPECT_EQ(call("GET", "/_dev/faults").json()["faults"].size(), 1U);
    EXPECT_EQ(call("DELETE", "/_dev/faults").json()["faults"].size(), 0U);

    // The revoked device stays revoked: the list and the lease are refused from then on.
    addFault(Json{{"route", "/api/v1/vpn/nodes"}, {"kind", "revoked_device"}, {"times", 1}});
    // Unlike the other faults this one changes the device itself. It is used up after one answer,
    // yet the lease request that follows is refused for the same reason.
    EXPECT_EQ(nodes().json()["reason"], "device_revoked");
    EXPECT_EQ(call("POST", "/api/v1/vpn/lease", Json::object(), device).json()["reason"], "device_revoked");
}

TEST_F(ControlServerTest, ARemovedNodeLeavesTheCatalogTheListAndNewLeases) {
    const QString device = registerDevice(signIn(kMember, kMemberPassword), "removal-pc");
    const ServerReply removed = call("DELETE", "/_dev/nodes/node-fra-1");
    EXPECT_EQ(removed.status, 200);
    // The answer lists the nodes that are left, two of the three in the demo data.
    EXPECT_EQ(removed.json()["nodes"].size(), 2U);
    // Keeps the order of the list, so the comparisons below check the order as well as the ids.
    const auto ids = [](const Json &nodes) {
        std::vector<std::string> found;
        for (const Json &node : nodes) {
            found.push_back(node["id"].get<std::string>());
        }
        return found;
    };
    const std::vector<std::string> left{"node-tyo-1", "node-ams-1"};
    EXPECT_EQ(ids(call("GET", "/api/v1/vpn/catalog").json()["nodes"]), left);
    // The device was registered before the removal, so its list and its leases have to follow the
    // change without a new registration.
    EXPECT_EQ(ids(call("GET", "/api/v1/vpn/nodes", std::nullopt, device).json()["nodes"]), left);
    EXPECT_EQ(ids(call("POST", "/api/v1/vpn/lease", Json::object(), device).json()["nodes"]), left);
    // The node is already gone, so removing it again gets 404.
    EXPECT_EQ(call("DELETE", "/_dev/nodes/node-fra-1").status, 404);
}

TEST_F(ControlServerTest, SlowRouteHoldsItsAnswerWhileOthersAnswer) {
    // The delay of 60 s is far longer than the client's 300 ms limit, so the test does not wait
    // for it. If the server held up other routes as well, the trial request below would run into
    // its 20 s limit.
    addFault(Json{{"route", "/api/v1/vpn/catalog"}, {"kind", "slow"}, {"delayMs", 60'000}});
    http::HttpTimeouts impatient;
    impatient.response = 300ms;
    try {
        (void)await(_client->call("GET", "/api/v1/vpn/catalog", std::nullopt, std::nullopt, {}, impatient));
        ADD_FAILURE() << "the slow route answered";
    } catch (const http::HttpException &e) {
        // The kind is checked because a lost connection would also throw; here the server has to
        // accept the request and stay silent.
        EXPECT_EQ(e.kind(), http::HttpFailureKind::responseTimeout);
    }
    EXPECT_EQ(call("GET", "/api/v1/register/trial").status, 200);

    // A fault for every route spares the admin routes, so faults can always be cleared.
    addFault(Json{{"route", "*"}, {"kind", "drop"}});
    // The fault hits a route that has just answered. The DELETE that follows must get through all
    // the same, or the server could not be put right without a restart.
    EXPECT_THROW((void)call("GET", "/api/v1/register/trial"), http::HttpException);
    EXPECT_EQ(call("DELETE", "/_dev/faults").status, 200);
    EXPECT_EQ(call("GET", "/api/v1/vpn/catalog").status, 200);
}

TEST_F(ControlServerTest, ConnectionsThatSayNothingDoNotStopItServing) {
    // More silent connections at once than a listening socket queues by default, then gone.
    {
        // Held by pointer because a QTcpSocket can't be copied or moved into the vector. Leaving
        // the block destroys the sockets and closes the connections together.
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < 40; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            // Returns at once; the connection is made while the event loop runs, which is why the
            // states are awaited below instead of being read here.
            silent.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(_server->url()).port()));
        }
        ASSERT_TRUE(spinUntil([&] {
            return std::all_of(silent.begin(), silent.end(),
                               [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
        }));
        // The condition stays false, so this simply lets 300 ms pass with the event loop running.
        spinUntil([] { return false; }, 300ms); // the server has taken them
    }
    http::HttpTimeouts prompt;
    // Tighter than the client's 20 s default, so a server that works through the dead connections
    // one timeout at a time does not pass.
    prompt.total = 3s; // far more than a loopback answer takes
    EXPECT_EQ(await(_client->call("GET", "/api/v1/vpn/catalog", std::nullopt, std::nullopt, {}, prompt)).status,
              200);
}

TEST_F(ControlServerTest, BadFaultsAreRefused) {
    // One broken fault per entry: no route, an unknown kind, a size too small to build, a status
    // outside HTTP's range, sizes and delays that are far too large, a negative delay, and two
    // counts. The count 5,000,000,000 does not fit 32 bits, and the last is the largest unsigned
    // 64-bit number, which would turn into -1 if read as signed.
    for (const Json &fault : {Json{{"kind", "drop"}}, Json{{"route", "*"}, {"kind", "explode"}},
                              Json{{"route", "*"}, {"kind", "oversized"}, {"bytes", 3}},
                              Json{{"route", "*"}, {"kind", "status"}, {"status", 700}},
                              Json{{"route", "*"}, {"kind", "oversized"}, {"bytes", 100'000'000'000'000}},
                              Json{{"route", "*"}, {"kind", "slow"}, {"delayMs", 10'000'000'000'000}},
                              Json{{"route", "*"}, {"kind", "slow"}, {"delayMs", -1}},
                              Json{{"route", "*"}, {"kind", "drop"}, {"times", 5'000'000'000}},
                              Json{{"route", "*"}, {"kind", "drop"}, {"times", 18'446'744'073'709'551'615U}}}) {
        EXPECT_EQ(call("POST", "/_dev/faults", fault).errorCode(), "invalid_input") << fault.dump();
    }
    // A refused fault must not be stored either, or it could still affect later requests.
    EXPECT_EQ(call("GET", "/_dev/faults").json()["faults"].size(), 0U);
}

// Servers started one after the other on one state file.
class StateFileControlServerTest : public ServerTest {
protected:
    // Ends the old process before the new one starts. Without the resets startServer would create
    // the new server first and drop the old one only on assignment, so two processes would share
    // the state file. With no seed file given, the built-in demo data is used.
    void restart(QString seedFile = {}) {
        _client.reset();
        _server.reset();
        DevControlServerProcess::Options options = serverOptions(kDevServerTls);
        options.stateFile = _stateFile;
        options.seedFile = std::move(seedFile);
        startServer(options);
    }

    // The file is closed, and so written out, when it goes out of scope at the end; a server
    // started afterwards reads the full text.
    void writeFile(const QString &path, const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Declared before the path, because the path's initialiser already asks the folder for it.
    QTemporaryDir _folder;
    QString _stateFile = _folder.filePath(QStringLiteral("state.json"));
};

TEST_F(StateFileControlServerTest, AStateFileKeepsAccountsSessionsDevicesAndOrdersAcrossRestarts) {
    restart();
    // The file does not exist on the first run, and the server has to say that it starts from the
    // seed for that reason.
    EXPECT_FALSE(_server->waitForLog(QStringLiteral("state: (starting from the seed) \\(.*missing")).isEmpty());

    // A new account, signed in on a new device, buys a plan on the checkout page and writes to
    // support; the member reads one notification and signs a second session out.
    ASSERT_EQ(call("POST", "/api/v1/register/email-code", Json{{"email", "kept@tarvo.test"}}).status, 200);
    const std::string code =
        _server->waitForLog(QStringLiteral("kept@tarvo.test \\(register\\): (\\d{6})")).toStdString();
    ASSERT_EQ(call("POST", "/api/v1/register",
                   Json{{"username", "kept"}, {"password", "kept-pass-1"}, {"email", "kept@tarvo.test"},
                        {"emailCode", code}})
                  .status,
              200);
    const QString access = signIn("kept", "kept-pass-1");
    const QString device = registerDevice(access, "kept-pc");
    const Json order = call("POST", "/api/v1/payments/orders",
                            Json{{"planId", "plan-month"}, {"paymentMethod", 1}, {"requestId", "kept-1"},
                                 {"replaces", nullptr}},
                            access)
                           .json();
    // Loading the page pays the order, so both the paid order and the longer membership are there
    // to be kept.
    ASSERT_EQ(call("GET", QUrl(QString::fromStdString(order["checkoutUrl"].get<std::string>())).path()).status,
              200);
    // Read after the payment, so the comparison after the restart covers the new membership end.
    const Json me = call("GET", "/api/v1/me", std::nullopt, access).json();
    // A second account's session, used to mark one notification and then ended. Both facts have to
    // survive: the mark belongs to the account, and the ended token must not come back to life.
    const QString signedOut = signIn(kMember, kMemberPassword);
    const std::string notice =
        call("GET", "/api/v1/notifications", std::nullopt, signedOut).json()["messages"][0]["id"];
    ASSERT_EQ(
        call("POST", QString::fromStdString("/api/v1/notifications/" + notice + "/read"), std::nullopt, signedOut)
            .status,
        200);
    ASSERT_EQ(call("POST", "/api/v1/logout", std::nullopt, signedOut).status, 200);
    const Json message{{"content", "Kept across runs?"}, {"clientRequestId", "kept-c-1"}};
    ASSERT_EQ(call("POST", "/api/v1/support/messages", message, access).status, 200);

    // From here on the access and device tokens of the first run are used as they are; nobody
    // signs in to this account again.
    restart();
    EXPECT_FALSE(_server->waitForLog(QStringLiteral("state: (restored) from")).isEmpty());
    const ServerReply restored = call("GET", "/api/v1/me", std::nullopt, access);
    ASSERT_EQ(restored.status, 200) << restored.body.toStdString();
    // Compares the whole account, so a field that was not saved, or came back changed, shows up
    // here.
    EXPECT_EQ(restored.json(), me);
    EXPECT_EQ(call("POST", "/api/v1/vpn/lease", Json::object(), device).json()["allowed"], true);
    const Json orders = call("GET", "/api/v1/payments/orders", std::nullopt, access).json()["orders"];
    ASSERT_EQ(orders.size(), 1U);
    EXPECT_EQ(orders[0]["number"], order["number"]);
    EXPECT_EQ(orders[0]["status"], "paid");
    EXPECT_EQ(call("GET", "/api/v1/me", std::nullopt, signedOut).status, 401);
    // The old session was signed out, so the read mark can only be seen through a new one. Of the
    // two seeded messages one is still unread.
    const QString member = signIn(kMember, kMemberPassword);
    EXPECT_EQ(call("GET", "/api/v1/notifications", std::nullopt, member).json()["unreadCount"], 1);
    const Json chat = call("GET", "/api/v1/support/conversation", std::nullopt, access).json();
    ASSERT_FALSE(chat["messages"].empty()) << chat.dump();
    EXPECT_EQ(chat["messages"][0]["body"], "Kept across runs?");
    // Order numbers go on where they stopped, and the registered name stays taken.
    const Json next = call("POST", "/api/v1/payments/orders",
                           Json{{"planId", "plan-month"}, {"paymentMethod", 1}, {"requestId", "kept-2"},
                                {"replaces", nullptr}},
                           access)
                          .json();
    // A counter that began again after the restart could give the new order the number of the old
    // one.
    EXPECT_NE(next["number"], order["number"]);
    // No code was ever sent to this address, so 000000 can't be right. The answer is "conflict"
    // all the same, because the taken name is judged before the code.
    EXPECT_EQ(call("POST", "/api/v1/register",
                   Json{{"username", "kept"}, {"password", "kept-pass-1"}, {"email", "other@tarvo.test"},
                        {"emailCode", "000000"}})
                  .errorCode(),
              "conflict");
}

TEST_F(StateFileControlServerTest, AStateItCannotUseIsSetAsideForTheSeed) {
    restart();
    // Puts a session into the saved state. Its token serves below as the sign of whether a state
    // was restored.
    const QString access = signIn(kMember, kMemberPassword);
    QFile written(_stateFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // A state the server wrote itself is the base for the cases, so each differs from a usable one
    // in a single respect.
    const QByteArray valid = written.readAll();
    written.close();
    // Parses a new copy on each call, so one edit does not carry over into the next case.
    const auto edited = [&valid](const std::function<void(Json &)> &edit) {
        Json state = json::parse(std::string_view(valid.constData(), static_cast<size_t>(valid.size())));
        edit(state);
        return QByteArray::fromStdString(state.dump());
    };
    // A seed with other accounts, for the case in which the state is sound but belongs to
    // different demo data.
    const QString otherSeed = _folder.filePath(QStringLiteral("seed.json"));
    writeFile(otherSeed, R"({"accounts": [{"id": "u-1", "username": "solo", "password": "solo-pass",
                             "email": "solo@tarvo.test"}]})");

    struct Case {
        const char *name;
        QByteArray state;
        QString seedFile;
        QString reason;
    };
    // A file cut in half, a version the server does not know, a number where an account's id
    // should be text, and an untouched state under another seed. The last has its own reason in
    // the log, since nothing in the file is broken.
    const std::vector<Case> cases = {
        {"not JSON", valid.left(valid.size() / 2), {}, QStringLiteral("unusable")},
        {"another version", edited([](Json &state) { state["version"] = 99; }), {}, QStringLiteral("unusable")},
        {"a broken account", edited([](Json &state) { state["service"]["accounts"]["accounts"][0]["id"] = 7; }), {},
         QStringLiteral("unusable")},
        {"another seed", valid, otherSeed, QStringLiteral("another seed")},
    };
    for (const Case &c : cases) {
        // Replaces what the run before it left in the file, so a case does not depend on the ones
        // ahead of it.
        writeFile(_stateFile, c.state);
        restart(c.seedFile);
        // For the reason "unusable" this becomes the expression "state: starting from the seed
        // \((.*unusable)": an escaped bracket, then a group that captures the text up to the
        // reason.
        const QString pattern = QStringLiteral("state: starting from the seed \\((.*") + c.reason + ')';
        EXPECT_FALSE(_server->waitForLog(pattern).isEmpty()) << c.name << ": " << _server->log().toStdString();
        // The token was valid in the saved state, so a 401 shows that no part of that state was
        // taken over.
        EXPECT_EQ(call("GET", "/api/v1/me", std::nullopt, access).status, 401) << c.name;
        const bool builtIn = c.seedFile.isEmpty();
        // The seed has to be in full effect: the demo member can sign in on the built-in data, and
        // "solo" on the other seed.
        EXPECT_EQ(call("POST", "/api/v1/login",
                       builtIn ? Json{{"username", kMember}, {"password", kMemberPassword}}
                               : Json{{"username", "solo"}, {"password", "solo-pass"}})
                      .status,
                  200)
            << c.name;
    }
}

// On demo data of its own: one active account "solo" with one device, and the given seed keys.
class SeededControlServerTest : public ServerTest {
protected:
    // The text is placed after a comma inside the seed's outer object, so it must hold at least
    // one key with its value and no braces around it. The account is active and may have one
    // device, which the registration at the end uses up.
    void start(const QByteArray &extraSeedKeys) {
        const QString seedFile = _folder.filePath(QStringLiteral("seed.json"));
        QFile file(seedFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"accounts": [{"id": "u-1", "username": "solo", "password": "solo-pass",
                       "email": "solo@tarvo.test", "status": "active", "deviceLimit": 1}], )" +
                   extraSeedKeys + "}");
        // Closed before the server starts, so that it reads the complete seed.
        file.close();
        DevControlServerProcess::Options options = serverOptions(kDevServerTls);
        options.seedFile = seedFile;
        startServer(options);
        // Needs the running server. The tests start out with a device token, and its account has
        // an active membership, so a refused lease is not a matter of payment.
        _deviceToken = registerDevice(signIn("solo", "solo-pass"), "solo-pc");
    }

    QTemporaryDir _folder;
    QString _deviceToken;
};

TEST_F(SeededControlServerTest, WithoutNodesLeasesAreRefusedAndNoUpdateIsOffered) {
    start(R"("nodes": [])");
    // The given seed takes the place of the demo data and is not added to it, so the demo member
    // is unknown here.
    EXPECT_EQ(call("POST", "/api/v1/login", Json{{"username", kMember}, {"password", kMemberPassword}}).status,
              401);
    // The account may use nodes but there are none, and the reason says so, instead of an allowed
    // lease with an empty list.
    EXPECT_EQ(call("POST", "/api/v1/vpn/lease", Json::object(), _deviceToken).json()["reason"],
              "no_available_nodes");
    EXPECT_EQ(call("GET", "/api/v1/vpn/nodes", std::nullopt, _deviceToken).json()["reason"], "no_available_nodes");
    EXPECT_EQ(call("GET", "/api/v1/vpn/catalog").json()["nodes"], Json::array());
    // The seed names no release, so even version 1.0.0 with build 1 is told that there is no
    // update.
    EXPECT_EQ(call("GET", "/api/v1/client-updates/check?platform=windows&architecture=x64&channel=stable"
                          "&version=1.0.0&build=1&installationId=i")
                  .json()["updateAvailable"],
              false);
}

TEST_F(SeededControlServerTest, LeasePastItsGraceEndIsNotRenewed) {
    // With both lengths at 0 the lease ends, grace included, at the moment it is given, so the
    // renewal comes too late without any waiting.
    start(R"("nodes": [{"id": "n-1", "name": "Local", "protocol": "vless", "countryCode": "DE",
                         "config": "vless://id@127.0.0.1:24431#Local"}], "leaseMinutes": 0, "leaseGraceMinutes": 0)");
    const Json lease = call("POST", "/api/v1/vpn/lease", Json::object(), _deviceToken).json();
    ASSERT_EQ(lease["allowed"], true);
    EXPECT_EQ(lease["expiresAt"], lease["graceEndsAt"]);
    const ServerReply renewal =
        call("POST", "/api/v1/vpn/lease/renew", Json{{"leaseId", lease["leaseId"]}}, _deviceToken);
    // The first attempt names the expiry as its reason. The second gets 404, because the server
    // has dropped the lease by then.
    EXPECT_EQ(renewal.json()["reason"], "lease_expired");
    // The expired lease is gone for good.
    EXPECT_EQ(call("POST", "/api/v1/vpn/lease/renew", Json{{"leaseId", lease["leaseId"]}}, _deviceToken).status,
              404);
}

// A short run's lease lasts seconds; renewed, it lasts as long again.
TEST_F(SeededControlServerTest, LeaseLengthsInSecondsTakeThePlaceOfMinutes) {
    // The seed gives 10 minutes and 30 seconds for the same length, so the test can tell which of
    // the two counts.
    start(R"("nodes": [{"id": "n-1", "name": "Local", "protocol": "vless", "countryCode": "DE",
                         "config": "vless://id@127.0.0.1:24431#Local"}], "leaseMinutes": 10, "leaseSeconds": 30,
             "leaseGraceSeconds": 4)");
    // Gives back the end of the lease and the length of its grace, which is the distance between
    // the two times in the answer.
    const auto lengths = [](const Json &lease) {
        const auto expires = parseIso8601(lease["expiresAt"].get<std::string>());
        const auto graceEnds = parseIso8601(lease["graceEndsAt"].get<std::string>());
        EXPECT_TRUE(expires && graceEnds) << lease.dump();
        return std::pair(*expires, *graceEnds - *expires);
    };
    const Json lease = call("POST", "/api/v1/vpn/lease", Json::object(), _deviceToken).json();
    ASSERT_EQ(lease["allowed"], true);
    const auto [expires, grace] = lengths(lease);
    EXPECT_EQ(grace, 4s);
    const Json renewed =
        call("POST", "/api/v1/vpn/lease/renew", Json{{"leaseId", lease["leaseId"]}}, _deviceToken).json();
    ASSERT_EQ(renewed["allowed"], true) << renewed.dump();
    const auto [renewedExpires, renewedGrace] = lengths(renewed);
    EXPECT_EQ(renewedGrace, 4s);
    EXPECT_GE(renewedExpires, expires);
    // If the lease is given at second 0 it ends at 30. Renewed at second 1 it ends at 31, a
    // difference of 1 s. Adding to the old end would give 60, a difference of 30 s, which this
    // line rules out.
    EXPECT_LT(renewedExpires - expires, 30s); // from the renewal, not from the old end
}

TEST_F(ControlServerProgramTest, AnswersAdminRoutesOnlyToLoopbackPeers) {
    QString outside;
    // Takes the first IPv4 address that is neither loopback nor link-local. A request to it
    // reaches this same machine, but the server sees a peer outside loopback.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
            !address.isLinkLocal()) {
            outside = address.toString();
            break;
        }
    }
    // Without such an address the refusal can't be provoked, so the test is skipped and not
    // counted as passed.
    if (outside.isEmpty()) {
        GTEST_SKIP() << "this machine has no address outside loopback";
    }
    DevControlServerProcess server(serverOptions(false, QStringLiteral("0.0.0.0:0")));
    // The server's URL is used for its port alone; the host is replaced by the outside address.
    const quint16 port = static_cast<quint16>(QUrl(server.url()).port());
    http::CurlHttpClient client;
    const auto get = [&](const QString &path, QByteArray method = "GET") {
        http::HttpRequest request;
        request.method = std::move(method);
        request.url = QUrl(QStringLiteral("http://%1:%2%3").arg(outside).arg(port).arg(path));
        request.proxy = http::ProxyRoute::direct();
        request.timeouts.total = 10s;
        return await(client.send(request)).head.status;
    };
    // Reading the faults and removing a node are both refused with 403 before they take effect,
    // while the public catalog answers the same peer. The limit therefore lies on the admin routes
    // and not on the server as a whole.
    EXPECT_EQ(get(QStringLiteral("/_dev/faults")), 403);
    EXPECT_EQ(get(QStringLiteral("/_dev/nodes/node-fra-1"), "DELETE"), 403);
    EXPECT_EQ(get(QStringLiteral("/api/v1/vpn/catalog")), 200);
}

} // namespace
} // namespace tarvo::testing
