/*
 * Drives a curl-based HTTP client over real sockets against loopback servers that answer, stall,
 * redirect or break off as each test needs. Most tests build a request with get(), run it with
 * await(), and check either the response or the failure kind, which failureOf() takes from the
 * HttpException. The servers' own records of requests and closed connections then show what really
 * reached the network and whether the client let go of it. A replacement for getaddrinfo(), in
 * force for the whole test program, makes the lookup of one host name hang. Later tests cover
 * object lifetimes, proxy routes and TLS trust.
 */
#include "base/http/curl_http_client.hpp"
#include "loopback_servers.hpp"
#include "qt_app_fixture.hpp"

#include <QCoro/QCoroTimer>

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>

// Name lookups of this one host name hang for a while, as a lookup does when the network's
// resolver does not answer; every other name goes to the system's resolver.
constexpr char kStalledHost[] = "stalled-lookup.test";
// Must stay well above the 1500 ms that the lookup test allows, or that test could not tell an
// abandoned lookup from one that was waited for.
constexpr auto kLookupStall = std::chrono::seconds(3);

// A definition in the program itself is found before the C library's, so lookups made by curl
// arrive here. The C linkage gives it the plain symbol name that this needs.
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result) {
    // node may be null, as getaddrinfo() allows when a service is given, and strcmp() must not see
    // that.
    if (node && std::strcmp(node, kStalledHost) == 0) {
        std::this_thread::sleep_for(kLookupStall);
        return EAI_NONAME;
    }
    using Real = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    // RTLD_NEXT finds the next definition after this one, the system's; a call by name would come
    // straight back here. The static is initialised once, even when lookups run on several
    // threads.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}

namespace tarvo::http {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::FullBacklogListener;
using tarvo::testing::LoopbackHttpServer;
using tarvo::testing::ReceivedRequest;

// Builds a plain GET without a body. The direct route keeps proxy variables in the environment of
// the test run from diverting loopback requests; tests of proxies replace it.
HttpRequest get(const QByteArray &url) {
    HttpRequest request;
    request.url = QUrl::fromEncoded(url);
    request.proxy = ProxyRoute::direct();
    return request;
}

void ok(QTcpSocket &socket, const ReceivedRequest &) { LoopbackHttpServer::respond(socket, 200, "hello"); }
// Leaves the connection open without an answer, so that a time limit, a cancellation or a close
// has to end the exchange.
void silent(QTcpSocket &, const ReceivedRequest &) {}

// Sends the head and part of a longer body, then stalls.
void headThenStall(QTcpSocket &socket, const ReceivedRequest &) {
    // 2000 of the announced 1,000,000 bytes are sent, so the client has a head and some body but
    // goes on waiting. The 2000 bytes also exceed the cap of 1000 used in the size test.
    socket.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(2000, 'x'));
}

// Gives each test a new client of its own, since googletest builds a new fixture object per test.
class HttpClientTest : public tarvo::testing::QtAppTest {
protected:
    // Runs the exchange and returns the failure kind, or fails the test when it succeeds.
    HttpFailureKind failureOf(HttpRequest request) {
        // Other exception types are not caught here; they leave the helper and fail the test that
        // called it.
        try {
            (void)await(_client.send(std::move(request)));
        } catch (const HttpException &e) {
            return e.kind();
        }
        // The recorded failure is what marks the test as failed. The value returned after it
        // merely completes the function, and could equal the kind a caller expects.
        ADD_FAILURE() << "the exchange succeeded";
        return HttpFailureKind::other;
    }

    CurlHttpClient _client;
};

// Exchanges with a TLS test server whose throwaway certificate only a development build can trust.
class HttpsTest : public HttpClientTest {
protected:
    // When this skips or fails, googletest does not run the test body, so the tests may use
    // _certificate without checking it.
    void SetUp() override {
        if (!QSslSocket::supportsSsl()) {
            GTEST_SKIP() << "Qt has no TLS backend for the test server";
        }
        _certificate = tarvo::testing::TestCertificate::create();
        ASSERT_TRUE(_certificate.has_value()) << "openssl could not make a test certificate";
    }

    std::optional<tarvo::testing::TestCertificate> _certificate;
};

TEST_F(HttpClientTest, ExchangesARequestAndTellsTheRemoteAddress) {
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &request) {
        LoopbackHttpServer::respond(socket, 201, "echo:" + request.body, {"X-Reply: yes"});
    });
    // Method, headers and body are all set by hand, so whatever else the server receives was added
    // by the client or by curl.
    auto request = get(server.url("/api/v1/me"));
    request.method = "POST";
    request.headers = {{"accept", "application/json"}, {"user-agent", "Tarvo/1.0"}};
    request.body = QByteArray("{\"a\":1}");
    const HttpResponse response = await(_client.send(request));
    EXPECT_EQ(response.head.status, 201);
    EXPECT_EQ(response.body, "echo:{\"a\":1}");
    EXPECT_EQ(response.head.header("x-reply"), QByteArray("yes"));
    // "echo:" has 5 bytes and the echoed body 7, which makes 12.
    EXPECT_EQ(response.head.contentLength, 12);
    EXPECT_EQ(response.head.remoteAddress, QStringLiteral("127.0.0.1"));

    ASSERT_EQ(server.requests().size(), 1U);
    const auto &received = server.requests().front();
    EXPECT_EQ(received.requestLine, "POST /api/v1/me HTTP/1.1");
    // Returns a marker for a missing header, so that it differs from a header sent with an empty
    // value.
    const auto header = [&received](const QByteArray &name) {
        for (const auto &[key, value] : received.headers) {
            if (key == name) {
                return value;
            }
        }
        return QByteArray("<none>");
    };
    EXPECT_EQ(header("user-agent"), "Tarvo/1.0");
    EXPECT_EQ(header("content-type"), "<none>"); // no implicit form content type
    // curl can add "Expect: 100-continue" to uploads on its own and then hold the body back for a
    // go-ahead; the client must not send it.
    EXPECT_EQ(header("expect"), "<none>");
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldAddLinesOfTheirOwn) {
    LoopbackHttpServer server(ok);
    auto request = get(server.url());
    // Sent as it is, the line break would end the authorization header and start a second one. The
    // request must fail before anything reaches the server.
    request.headers = {{"authorization", "Bearer abc\r\nX-Injected: 1"}};
    EXPECT_EQ(failureOf(request), HttpFailureKind::other);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, EachTimeLimitFailsWithItsOwnKind) {
    FullBacklogListener unanswered;
    LoopbackHttpServer stalled(silent);
    LoopbackHttpServer stallsMidBody(headThenStall);

    // Each case also has an overall limit, so a wrong phase shows up as a wrong kind, not a hang.
    auto connect = get("http://127.0.0.1:" + QByteArray::number(unanswered.port()) + "/");
    connect.timeouts.total = 3s;
    // The limits rise from connect (200 ms) over open (2 s) to total (3 s). The connection never
    // completes, so connect has to be the one that fires.
    connect.timeouts.connect = 200ms;
    connect.timeouts.open = 2s;
    EXPECT_EQ(failureOf(connect), HttpFailureKind::connectTimeout);

    // TCP connects but nothing answers the TLS handshake: the request never opens (and the
    // shorter connect limit does not apply, since the connection was made).
    auto open = get("https://127.0.0.1:" + QByteArray::number(stalled.port()) + "/");
    open.timeouts.total = 3s;
    open.timeouts.connect = 100ms;
    // Three times the connect limit: if that limit wrongly covered the handshake too, it would
    // fire first and give the wrong kind.
    open.timeouts.open = 300ms;
    EXPECT_EQ(failureOf(open), HttpFailureKind::openTimeout);

    auto response = get(stalled.url());
    response.timeouts.total = 3s;
    response.timeouts.open = 2s;
    // Plain HTTP has no handshake, so the request opens as soon as TCP connects and the wait for
    // the head is what runs out.
    response.timeouts.response = 200ms;
    EXPECT_EQ(failureOf(response), HttpFailureKind::responseTimeout);

    auto idle = get(stallsMidBody.url());
    idle.timeouts.total = 3s;
    idle.timeouts.response = 2s;
    // The head arrives at once, which satisfies the response limit. The silence after the first
    // 2000 bytes then breaks the idle limit, which is reported with the same kind as a missing
    // response.
    idle.timeouts.bodyIdle = 200ms;
    EXPECT_EQ(failureOf(idle), HttpFailureKind::responseTimeout);

    auto total = get(stallsMidBody.url());
    // With no idle limit set, the stalled body runs into the overall limit, which shares that kind
    // as well.
    total.timeouts.total = 300ms;
    EXPECT_EQ(failureOf(total), HttpFailureKind::responseTimeout);
}

// The longest limits mean "no limit": the deadline sums hold at the clock's latest time.
TEST_F(HttpClientTest, LongestTimeLimitsNeverFallDue) {
    LoopbackHttpServer server(ok);
    auto request = get(server.url());
    // All five limits are set to the maximum. Adding such a limit to the current time must not
    // wrap round, as the deadline would then lie in the past and the request would fail at once.
    request.timeouts = {Milliseconds::max(), Milliseconds::max(), Milliseconds::max(), Milliseconds::max(),
                        Milliseconds::max()};
    EXPECT_EQ(await(_client.send(std::move(request))).body, "hello");
}

TEST_F(HttpClientTest, EachRedirectHopHasItsOwnConnectAndOpenLimits) {
    FullBacklogListener unanswered;
    LoopbackHttpServer stalled(silent);
    struct Case {
        const char *name;
        QByteArray target;
        HttpFailureKind kind;
    };
    // The targets fail in different phases: the first at the TCP connection, the second in the TLS
    // handshake after TCP has connected.
    const Case cases[] = {
        {"host that never accepts", "http://127.0.0.1:" + QByteArray::number(unanswered.port()) + "/", HttpFailureKind::connectTimeout},
        {"TLS handshake never answered", "https://127.0.0.1:" + QByteArray::number(stalled.port()) + "/", HttpFailureKind::openTimeout},
    };
    for (const auto &c : cases) {
        // Captures the row by reference, which holds because the server lives inside the loop body
        // and ends before the row does.
        LoopbackHttpServer redirecting([&c](QTcpSocket &socket, const ReceivedRequest &) {
            LoopbackHttpServer::respond(socket, 302, {}, {"Location: " + c.target});
        });
        auto request = get(redirecting.url("/start"));
        request.maxRedirects = 3;
        request.timeouts.total = 3s;
        // The first hop connects and answers at once. If the connect and open limits counted for
        // that hop alone, the second would hang until the response limit of 2 s.
        request.timeouts.connect = 200ms;
        request.timeouts.open = 400ms;
        request.timeouts.response = 2s;
        QElapsedTimer elapsed;
        elapsed.start();
        // Compares names as text so that a mismatch prints readable kinds and not bare numbers.
        EXPECT_EQ(httpFailureKindName(failureOf(request)).toStdString(), httpFailureKindName(c.kind).toStdString())
            << c.name;
        EXPECT_LT(elapsed.elapsed(), 1500) << c.name; // well before the response limit
    }
}

TEST_F(HttpClientTest, TimeLimitDuringAHangingNameLookupFailsWithoutWaitingForTheLookup) {
    auto request = get(QByteArray("http://") + kStalledHost + "/");
    request.timeouts.total = 10s;
    // Ends the request while the lookup still sleeps for 3 s. The bound of 1500 ms lies between
    // the two, so a client that waited for the lookup would fail the time check.
    request.timeouts.open = 200ms;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(failureOf(request), HttpFailureKind::openTimeout);
    // Dropping the request must not block the event loop until the lookup gives up.
    EXPECT_LT(elapsed.elapsed(), 1500);
}

TEST_F(HttpClientTest, RedirectIsReturnedUnlessFollowingIsAllowed) {
    // Forms a chain of two redirects: /start leads to /hop, which leads to /final.
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &request) {
        if (request.path == "/final") {
            LoopbackHttpServer::respond(socket, 200, "final");
        } else if (request.path == "/hop") {
            LoopbackHttpServer::respond(socket, 302, {}, {"Location: /final"});
        } else {
            LoopbackHttpServer::respond(socket, 302, {}, {"Location: /hop"});
        }
    });
    // A request follows no redirect unless told to: the 302 itself is the result, and the server
    // sees a single request.
    const HttpResponse refused = await(_client.send(get(server.url("/start"))));
    EXPECT_EQ(refused.head.status, 302);
    EXPECT_EQ(refused.head.header("location"), QByteArray("/hop"));
    EXPECT_EQ(server.requests().size(), 1U);

    auto limited = get(server.url("/start"));
    // One redirect reaches /hop, whose own 302 would need a second.
    limited.maxRedirects = 1;
    EXPECT_EQ(failureOf(limited), HttpFailureKind::tooManyRedirects);

    auto followed = get(server.url("/start"));
    followed.maxRedirects = 2;
    const HttpResponse last = await(_client.send(followed));
    EXPECT_EQ(last.head.status, 200);
    EXPECT_EQ(last.body, "final");
}

TEST_F(HttpClientTest, HeadAndBodyBelongToOneAnswerWhetherARedirectIsFollowedOrNot) {
    // The three first answers differ in their Location: /choices names a target with the unusual
    // status 300, /empty has no value, and /blank has nothing but spaces.
    LoopbackHttpServer server([](QTcpSocket &socket, const ReceivedRequest &request) {
        if (request.path == "/final") {
            LoopbackHttpServer::respond(socket, 200, "final");
        } else if (request.path == "/choices") {
            LoopbackHttpServer::respond(socket, 300, "choices", {"Location: /final"});
        } else if (request.path == "/empty") {
            LoopbackHttpServer::respond(socket, 302, "moved", {"Location:"});
        } else {
            LoopbackHttpServer::respond(socket, 307, "moved", {"Location:   "});
        }
    });
    struct Case {
        const char *path;
        int status;
        QByteArray body;
    };
    // Whether a redirect is followed is the library's call; the head and the body always belong
    // to one answer.
    for (const Case &c : {Case{"/choices", 200, "final"}, Case{"/empty", 302, "moved"}, Case{"/blank", 307, "moved"}}) {
        auto request = get(server.url(c.path));
        request.maxRedirects = 3;
        const HttpResponse response = await(_client.send(request));
        EXPECT_EQ(response.head.status, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
    }
}

TEST_F(HttpClientTest, BodyOverTheCapFailsAndDropsTheConnection) {
    LoopbackHttpServer exact([](QTcpSocket &socket, const ReceivedRequest &) {
        LoopbackHttpServer::respond(socket, 200, QByteArray(1000, 'a'));
    });
    auto atCap = get(exact.url());
    // Body and cap are both 1000 bytes: reaching the cap is allowed, passing it is not.
    atCap.maxResponseBytes = 1000;
    EXPECT_EQ(await(_client.send(atCap)).body.size(), 1000);

    LoopbackHttpServer endless(headThenStall);
    auto overCap = get(endless.url());
    overCap.maxResponseBytes = 1000;
    EXPECT_EQ(failureOf(overCap), HttpFailureKind::bodyTooLarge);
    // The rest of the body is still owed on this connection, so it cannot serve another request
    // and has to be closed.
    EXPECT_TRUE(spinUntil([&] { return endless.closedConnections() == 1; }));
}

// At least `bytes` in a pattern that shows any lost, repeated or reordered part.
QByteArray patternedBody(qsizetype bytes) {
    // Appends counted numbers until the size is reached, so the last one may overshoot: for 5
    // bytes the result is "0,1,2,", which has 6.
    QByteArray body;
    for (int i = 0; body.size() < bytes; ++i) {
        body += QByteArray::number(i) + ',';
    }
    return body;
}

TEST_F(HttpClientTest, LargeBodyReadSlowlyArrivesWholeAndThePausedTransferDoesNotGoIdle) {
    // Several times the buffer above which the transfer pauses for the reader.
    const QByteArray body = patternedBody(3 * (1 << 20));
    LoopbackHttpServer server([&body](QTcpSocket &socket, const ReceivedRequest &) {
        LoopbackHttpServer::respond(socket, 200, body);
    });
    auto request = get(server.url());
    // A third of the pause the reader makes below. Time in which the client itself has paused the
    // transfer must not count as idle.
    request.timeouts.bodyIdle = 100ms;
    auto stream = await(_client.open(request, std::nullopt));
    // Takes the stream by reference, so the stream has to live until the task is done; here the
    // enclosing await() sees to that.
    const auto readSlowly = [](HttpResponseStream &from) -> QCoro::Task<QByteArray> {
        QByteArray received;
        bool first = true;
        while (auto chunk = co_await from.nextChunk()) {
            received += *chunk;
            // Gives true for the first chunk alone, so the reader pauses once and then reads at
            // full speed.
            if (std::exchange(first, false)) {
                // Longer than the idle limit: the transfer fills its buffer and pauses meanwhile.
                co_await QCoro::sleepFor(300ms);
            }
        }
        co_return received;
    };
    const QByteArray received = await(readSlowly(*stream));
    EXPECT_EQ(received.size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the size check
    // before it gives the useful number.
    EXPECT_TRUE(received == body);
}

TEST_F(HttpClientTest, AReaderThatFallsBehindGetsWhatHasArrivedInChunksOfUpTo256KiB) {
    const QByteArray body = patternedBody(3 * (1 << 20));
    LoopbackHttpServer server([&body](QTcpSocket &socket, const ReceivedRequest &) {
        LoopbackHttpServer::respond(socket, 200, body);
    });
    auto stream = await(_client.open(get(server.url()), std::nullopt));
    // Collects the chunks separately, because this test looks at where the data is cut and not
    // just at the joined result.
    const auto readBehind = [](HttpResponseStream &from) -> QCoro::Task<QList<QByteArray>> {
        QList<QByteArray> chunks;
        while (auto chunk = co_await from.nextChunk()) {
            chunks.append(*chunk);
            if (chunks.size() == 1) {
                // Meanwhile the transfer fills its buffer up to where it pauses.
                co_await QCoro::sleepFor(300ms);
            }
        }
        co_return chunks;
    };
    const QList<QByteArray> chunks = await(readBehind(*stream));
    // Stops the test here if there are too few chunks, since the next line reads the second one.
    ASSERT_GE(chunks.size(), 2);
    // After the pause far more than 256 KiB is waiting, so the second chunk must be full: 262,144
    // bytes, neither a small network read nor the whole backlog.
    EXPECT_EQ(chunks[1].size(), 256 * 1024); // the most one chunk holds
    EXPECT_TRUE(chunks.join() == body);
}

TEST_F(HttpClientTest, CancellationMidDownloadDropsTheConnectionAtOnce) {
    LoopbackHttpServer server(headThenStall);
    async::CancellationToken token;
    auto stream = await(_client.open(get(server.url("/package.zip")), token));
    EXPECT_EQ(stream->head().contentLength, 1000000);
    // Uses up data that has already arrived, so that the cancellation falls in the middle of the
    // body.
    const auto first = await(stream->nextChunk());
    ASSERT_TRUE(first.has_value());

    // The lambda holds a copy of the token, and cancelling that copy must reach the stream that
    // was opened with the original.
    QTimer::singleShot(50, [token] { token.cancel(); });
    try {
        // May still deliver chunks of the 2000 bytes sent. After those, nextChunk() waits until
        // the cancellation makes it throw; a normal end of the loop would mean that a cut-off
        // download looked complete.
        while (await(stream->nextChunk())) {
        }
        ADD_FAILURE() << "the download ended without cancellation";
    } catch (const HttpException &e) {
        EXPECT_EQ(e.kind(), HttpFailureKind::cancelled);
    }
    // The server learns of the closed connection through the event loop, so the check has to wait
    // and cannot read the counter at once.
    EXPECT_TRUE(spinUntil([&] { return server.closedConnections() == 1; }));
}

TEST_F(HttpClientTest, GuardedRequestCancelledByItsTokenFailsWithTheTokensError) {
    LoopbackHttpServer server(silent);
    // Gives the token an error of its own, which guard() is to raise in place of the client's
    // HttpException.
    async::CancellationToken token(
        [] { return std::make_exception_ptr(StateException(QStringLiteral("connect cancelled"))); });
    QTimer::singleShot(50, [token] { token.cancel(); });
    // The token goes to both: guard() decides which error the caller sees, and send() needs it to
    // drop the exchange, which the next line checks on the server.
    EXPECT_THROW(await(token.guard(_client.send(get(server.url()), token))), StateException);
    EXPECT_TRUE(spinUntil([&] { return server.closedConnections() == 1; }));
}

TEST_F(HttpClientTest, ClosingTheClientFailsItsPendingRequestsAndDropsIdleConnections) {
    LoopbackHttpServer silentServer(silent);
    // Fires while failureOf() is waiting, so close() meets a request that is still pending.
    QTimer::singleShot(50, [this] { _client.close(); });
    EXPECT_EQ(failureOf(get(silentServer.url())), HttpFailureKind::cancelled);
    EXPECT_TRUE(spinUntil([&] { return silentServer.closedConnections() == 1; }));

    LoopbackHttpServer answering(ok);
    EXPECT_EQ(await(_client.send(get(answering.url()))).body, "hello"); // the client still works
    EXPECT_EQ(answering.closedConnections(), 0);                      // kept for reuse
    // Nothing is pending now, so this close() has just the idle connection to drop.
    _client.close();
    EXPECT_TRUE(spinUntil([&] { return answering.closedConnections() == 1; }));
}

// An exchange that owns its client and drops it as soon as the exchange ends, as callers do that
// make a client per exchange.
QCoro::Task<void> exchangeOwningItsClient(std::unique_ptr<CurlHttpClient> &client, HttpRequest request, bool &done) {
    // The request is held by value in the coroutine's frame, while client and done refer to the
    // caller's variables and must outlive the exchange.
    try {
        (void)co_await client->send(std::move(request));
    } catch (const HttpException &) {
    }
    // Runs inside whatever client code resumed this coroutine, so the client is destroyed while
    // its own functions are still on the call stack. They must not touch its members after
    // resuming a caller.
    client.reset();
    done = true;
}

TEST_F(HttpClientTest, ClientMayBeDestroyedByTheExchangeThatJustEnded) {
    // Ended by the answer: the client goes away inside the engine's socket handling.
    LoopbackHttpServer answering(ok);
    auto owned = std::make_unique<CurlHttpClient>();
    bool ended = false;
    // The returned task is dropped on purpose: the coroutine has already started and goes on by
    // itself.
    exchangeOwningItsClient(owned, get(answering.url()), ended);
    EXPECT_TRUE(spinUntil([&] { return ended; }));

    // Ended by closing the client: it goes away inside its own close().
    LoopbackHttpServer silentServer(silent);
    owned = std::make_unique<CurlHttpClient>();
    ended = false;
    exchangeOwningItsClient(owned, get(silentServer.url()), ended);
    // Waits until the request is at the server, so that close() finds it under way.
    ASSERT_TRUE(spinUntil([&] { return silentServer.requests().size() == 1; }));
    // Once close() returns, the coroutine has destroyed the client, and this pointer must not be
    // used again.
    CurlHttpClient *client = owned.get();
    client->close();
    // Checked without turning the event loop: close() resumes the waiting coroutines before it
    // returns, unlike the destructor in the next test.
    EXPECT_TRUE(ended);
    EXPECT_TRUE(spinUntil([&] { return silentServer.closedConnections() == 1; }));
}

TEST_F(HttpClientTest, ClientDestroyedWithAPendingRequestFailsItOnALaterTurn) {
    LoopbackHttpServer silentServer(silent);
    auto client = std::make_unique<CurlHttpClient>();
    bool done = false;
    std::optional<HttpFailureKind> kind;
    // The task is passed by value into the coroutine's frame, so it lives on after this statement.
    // The two references point to locals of the test, which waits for the end before it returns.
    [](QCoro::Task<HttpResponse> exchange, bool &finished, std::optional<HttpFailureKind> &failure) -> QCoro::Task<void> {
        try {
            (void)co_await exchange;
        } catch (const HttpException &e) {
            failure = e.kind();
        }
        finished = true;
    }(client->send(get(silentServer.url())), done, kind);
    ASSERT_TRUE(spinUntil([&] { return silentServer.requests().size() == 1; }));
    // Destroys the client while its request is pending. The waiting coroutine has to be resumed
    // later, as it might otherwise run code that uses the half-destroyed object.
    client.reset();
    EXPECT_FALSE(done); // never inside the client's destructor
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(kind, HttpFailureKind::cancelled);
    EXPECT_TRUE(spinUntil([&] { return silentServer.closedConnections() == 1; }));
}

TEST_F(HttpClientTest, BrokenRepliesFailAsProtocolFailuresOrResets) {
    struct Case {
        const char *name;
        QByteArray reply;
        HttpFailureKind kind;
    };
    // The first three replies cannot be read as HTTP. The fourth announces 10 bytes but brings 3,
    // and the last brings none: those are well formed as far as they go, so the early close is
    // what counts.
    const Case cases[] = {
        {"not HTTP", "hello there\r\n\r\n", HttpFailureKind::protocol},
        {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", HttpFailureKind::protocol},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", HttpFailureKind::protocol},
        {"closed early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", HttpFailureKind::connectionReset},
        {"closed before a reply", "", HttpFailureKind::connectionReset},
    };
    for (const auto &c : cases) {
        LoopbackHttpServer server([&c](QTcpSocket &socket, const ReceivedRequest &) {
            socket.write(c.reply);
            // Closes after the pending bytes are written, so the client gets the whole reply
            // first.
            socket.disconnectFromHost();
        });
        EXPECT_EQ(httpFailureKindName(failureOf(get(server.url()))).toStdString(),
                  httpFailureKindName(c.kind).toStdString())
            << c.name;
    }
}

// A loopback port that nothing listens on: one just given up by a listener.
quint16 unusedPort() {
    // Port 0 lets the system choose a free port. The listener closes when probe goes out of scope,
    // so a connection to the returned port is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A server on 127.0.0.1 that takes the head of a request and never reads its body: with a small
// receive buffer, a body of several MiB can never be written whole. It then resets the connection,
// or keeps it open without answering and calls `onHead`.
class HeadOnlyServer : public QTcpServer {
public:
    enum class AfterHead { reset, stall };
    // Listens at once, so url() can give the real port right after construction. onHead has an
    // effect with stall alone.
    explicit HeadOnlyServer(AfterHead after, std::function<void()> onHead = {})
        : _after(after), _onHead(std::move(onHead)) {
        listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(serverPort()) + "/upload"; }

protected:
    // Replaces the default handling, which would queue the socket for nextPendingConnection(). The
    // socket is a child of the server and is deleted with it.
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        // The kernel buffer alone is not enough: Qt would keep moving data from it into a buffer
        // without a limit, and the client could write its whole body. Both limits together leave
        // the sender stuck.
        socket->setReadBufferSize(4096);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // peek() leaves the data in the buffer, which therefore fills up and stays full. The
            // whole head has to fit into these 4096 bytes, or it would never be recognised.
            if (!socket->peek(4096).contains("\r\n\r\n")) {
                return;
            }
            if (_after == AfterHead::reset) {
                socket->abort(); // unread data left behind: the peer gets a reset
            } else if (_onHead) {
                // More data may trigger this again for the same request, so a callback that must
                // act once has to see to that itself.
                _onHead();
            }
        });
    }

private:
    AfterHead _after;
    std::function<void()> _onHead;
};

TEST_F(HttpClientTest, AFailureTellsWhetherTheWholeRequestWasWritten) {
    // 16 MiB, more than the socket buffers on the way can take up, so the write cannot finish
    // unless the server reads.
    const QByteArray large(16 << 20, 'b');
    // Cancels the running case's request or closes its client, as the case says; at most once.
    std::function<void()> end;
    // Empties the variable before calling what it held, so a second call finds nothing to do. It
    // is also empty in the cases that end by themselves, where the servers call this without
    // effect.
    const auto endOnce = [&end] {
        if (const auto ending = std::exchange(end, {})) {
            ending();
        }
    };
    HeadOnlyServer resetsAfterTheHead(HeadOnlyServer::AfterHead::reset);
    HeadOnlyServer stallsAfterTheHead(HeadOnlyServer::AfterHead::stall, endOnce);
    LoopbackHttpServer closesUnanswered([](QTcpSocket &socket, const ReceivedRequest &) { socket.disconnectFromHost(); });
    // Called once the request has been read whole, so a cancellation from here comes after
    // everything was written.
    LoopbackHttpServer neverAnswers([&endOnce](QTcpSocket &, const ReceivedRequest &) { endOnce(); });
    // Sends /again back to itself, /elsewhere to a scheme the client does not follow, and
    // /see-other to the server that never answers. Any other path, such as /keep, goes to the
    // server that leaves the body stuck.
    LoopbackHttpServer redirects([&](QTcpSocket &socket, const ReceivedRequest &request) {
        const QByteArray target = request.path == "/again"       ? QByteArray("/again")
                                  : request.path == "/elsewhere" ? QByteArray("ftp://127.0.0.1/file")
                                  : request.path == "/see-other" ? neverAnswers.url("/result")
                                                                 : stallsAfterTheHead.url();
        // A 307 repeats the method and the body at the new address, while a 303 turns the POST
        // into a request without a body. That is why /keep gets stuck writing and /see-other
        // counts as written whole.
        LoopbackHttpServer::respond(socket, request.path == "/see-other" ? 303 : 307, {}, {"Location: " + target});
    });
    const QByteArray closedPort = "http://127.0.0.1:" + QByteArray::number(unusedPort()) + "/";
    // How a case ends: by the server's behaviour or a limit of the client, by its token, or by
    // closing the client.
    enum class Ending { itself, cancelled, closed };
    struct Case {
        const char *name;
        QByteArray url;
        QByteArray body;
        // Without a value no response limit is set, and the overall limit of 20 s is the one left.
        std::optional<Milliseconds> response;
        Ending ending;
        HttpFailureKind kind;
        // Whether the request was written to its end. A caller can use this to judge if the server
        // may have acted on it, and so if sending it again could repeat the action.
        bool requestSent;
    };
    const Case cases[] = {
        {"reset while the body is written", resetsAfterTheHead.url(), large, std::nullopt, Ending::itself,
         HttpFailureKind::connectionReset, false},
        {"no answer while the body is stuck", stallsAfterTheHead.url(), large, 300ms, Ending::itself,
         HttpFailureKind::responseTimeout, false},
        {"refused before a body is written", closedPort, "x", std::nullopt, Ending::itself,
         HttpFailureKind::connectionRefused, false},
        {"refused before a head is written", closedPort, {}, std::nullopt, Ending::itself,
         HttpFailureKind::connectionRefused, false},
        {"closed after the whole body was read", closesUnanswered.url("/upload"), large, std::nullopt, Ending::itself,
         HttpFailureKind::connectionReset, true},
        {"no answer to a request read whole", neverAnswers.url(), {}, 300ms, Ending::itself,
         HttpFailureKind::responseTimeout, true},
        {"no answer to an empty body", neverAnswers.url(), "", 300ms, Ending::itself, HttpFailureKind::responseTimeout,
         true},
        {"cancelled while the body is stuck", stallsAfterTheHead.url(), large, std::nullopt, Ending::cancelled,
         HttpFailureKind::cancelled, false},
        {"cancelled once the request was read", neverAnswers.url(), "x", std::nullopt, Ending::cancelled,
         HttpFailureKind::cancelled, true},
        {"closed while the body is stuck", stallsAfterTheHead.url(), large, std::nullopt, Ending::closed,
         HttpFailureKind::cancelled, false},
        {"closed once the request was read", neverAnswers.url(), "x", std::nullopt, Ending::closed,
         HttpFailureKind::cancelled, true},
        // After a redirect, the request of the last hop counts. The first hop's answer comes once
        // all of the large body was read, well within its limit.
        {"redirected with the body, which then is stuck", redirects.url("/keep"), large, 2s, Ending::itself,
         HttpFailureKind::responseTimeout, false},
        {"redirected as a request without a body", redirects.url("/see-other"), "x", 300ms, Ending::itself,
         HttpFailureKind::responseTimeout, true},
        {"redirected too often", redirects.url("/again"), "x", std::nullopt, Ending::itself,
         HttpFailureKind::tooManyRedirects, true},
        {"redirected to a scheme not followed", redirects.url("/elsewhere"), {}, std::nullopt, Ending::itself,
         HttpFailureKind::protocol, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto request = get(c.url);
        // Null and empty differ: {} gives a null array and stays a GET, while "" is empty but not
        // null and becomes a POST with an empty body.
        if (!c.body.isNull()) {
            request.method = "POST";
            request.body = c.body;
        }
        // Enough for the cases with a single redirect; /again goes round until it passes this
        // limit.
        request.maxRedirects = 2;
        // Shorter than the 30 s that await() is given, so a stuck exchange ends with the client's
        // own error first.
        request.timeouts.total = 20s;
        request.timeouts.response = c.response;
        async::CancellationToken token;
        // The ending is stored before the request is sent, because a server may call for it as
        // soon as the head or the request has arrived.
        switch (c.ending) {
        case Ending::itself: break;
        case Ending::cancelled: end = [token] { token.cancel(); }; break;
        case Ending::closed: end = [this] { _client.close(); }; break;
        }
        try {
            (void)await(_client.send(std::move(request), token), 30s);
            ADD_FAILURE() << "the exchange succeeded";
        } catch (const HttpException &e) {
            EXPECT_EQ(httpFailureKindName(e.kind()).toStdString(), httpFailureKindName(c.kind).toStdString());
            EXPECT_EQ(e.requestSent(), c.requestSent);
        }
        // Drops an ending that was never called, so it cannot act on the next case.
        end = {};
    }
}

TEST_F(HttpClientTest, RefusedConnectionCarriesTheSystemErrorCode) {
    const quint16 port = unusedPort();
    try {
        (void)await(_client.send(get("http://127.0.0.1:" + QByteArray::number(port) + "/")));
        ADD_FAILURE() << "connected to a closed port";
    } catch (const HttpException &e) {
        EXPECT_EQ(e.kind(), HttpFailureKind::connectionRefused);
        // The kind is the client's own classification; the code is the errno value of the failed
        // connect.
        EXPECT_EQ(e.systemErrorCode(), ECONNREFUSED);
        // curl's own account names the host and port it tried.
        EXPECT_TRUE(e.text().contains(QStringLiteral("127.0.0.1 port %1").arg(port))) << e.text().toStdString();
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Saves the old state first, as the members are initialised before the body changes the
    // variable. A null value removes the variable, while an empty one that is not null sets it to
    // an empty text. The name is kept as a pointer and must outlive the object, which string
    // literals do.
    ScopedEnv(const char *name, const QByteArray &value) : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~ScopedEnv() {
        if (_had) {
            qputenv(_name, _old);
        } else {
            qunsetenv(_name);
        }
    }

private:
    const char *_name;
    // Tells a variable that was not set from one that was set to an empty text, since qgetenv()
    // gives an empty array for both.
    bool _had;
    QByteArray _old;
};

TEST_F(HttpClientTest, ProxyRoutesExplicitEnvironmentAndForcedDirect) {
    LoopbackHttpServer origin(ok);
    // Answers by itself and forwards nothing, so the body alone shows which way a request went:
    // "via proxy" or "hello".
    LoopbackHttpServer proxy([](QTcpSocket &socket, const ReceivedRequest &) {
        LoopbackHttpServer::respond(socket, 200, "via proxy");
    });
    const ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
    const ScopedEnv noProxy("no_proxy", QByteArray());
    const ScopedEnv noProxyUpper("NO_PROXY", QByteArray());
    const QByteArray target = origin.url("/generate_204");

    auto explicitProxy = get(target);
    explicitProxy.proxy = *ProxyRoute::fromText(QStringLiteral("PROXY 127.0.0.1:%1").arg(proxy.port()));
    EXPECT_EQ(await(_client.send(explicitProxy)).body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1U);
    // A plain HTTP request to a proxy names the full URL in its first line; the direct one further
    // down names just the path.
    EXPECT_EQ(proxy.requests()[0].requestLine, "GET " + target + " HTTP/1.1");

    auto environment = get(target);
    environment.proxy = ProxyRoute::fromEnvironment();
    EXPECT_EQ(await(_client.send(environment)).body, "via proxy");
    EXPECT_EQ(proxy.requests().size(), 2U);

    auto direct = get(target);
    // http_proxy is still set at this point, so the proxy's count must stay at 2 for the direct
    // route to hold.
    direct.proxy = *ProxyRoute::fromText(QStringLiteral("DIRECT"));
    EXPECT_EQ(await(_client.send(direct)).body, "hello");
    EXPECT_EQ(proxy.requests().size(), 2U);
    ASSERT_EQ(origin.requests().size(), 1U);
    EXPECT_EQ(origin.requests()[0].requestLine, "GET /generate_204 HTTP/1.1");
}

// HTTPS exchanges through a tunnelling proxy, with the proxy variables each case sets (all others
// unset): which route wins tells whether the tunnel is asked for.
TEST_F(HttpsTest, ExplicitProxyOverridesNoProxyAndForcedDirectIgnoresEveryProxyVariable) {
    LoopbackHttpServer origin(ok, _certificate->certificate, _certificate->key);
    tarvo::testing::LoopbackTunnelProxy proxy;
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    // The first line with which a client asks a proxy for a tunnel to an HTTPS server.
    const QByteArray tunnelLine = "CONNECT 127.0.0.1:" + QByteArray::number(origin.port()) + " HTTP/1.1";
    HttpClientSettings settings;
#ifdef TARVO_DEV_BUILD
    settings.extraCaFile = _certificate->certificateFile;
#endif
    // Used in place of the fixture's client, whose settings do not include the test certificate.
    CurlHttpClient client(settings);

    struct Case {
        const char *name;
        std::vector<std::pair<const char *, QByteArray>> variables;
        ProxyRoute route;
        // Whether exactly one tunnel is expected, or none.
        bool throughProxy;
    };
    const ProxyRoute explicitProxy = ProxyRoute::httpProxy(QStringLiteral("127.0.0.1"), proxy.port());
    const Case cases[] = {
        {"explicit proxy despite no_proxy", {{"no_proxy", "*"}, {"NO_PROXY", "*"}}, explicitProxy, true},
        {"explicit proxy despite a host list", {{"no_proxy", "127.0.0.1,localhost"}}, explicitProxy, true},
        {"environment uses https_proxy", {{"https_proxy", proxyUrl}}, ProxyRoute::fromEnvironment(), true},
        {"environment uses all_proxy", {{"all_proxy", proxyUrl}}, ProxyRoute::fromEnvironment(), true},
        {"direct ignores https_proxy", {{"https_proxy", proxyUrl}, {"HTTPS_PROXY", proxyUrl}}, ProxyRoute::direct(), false},
        {"direct ignores all_proxy", {{"all_proxy", proxyUrl}, {"ALL_PROXY", proxyUrl}}, ProxyRoute::direct(), false},
    };
    for (const auto &c : cases) {
        std::vector<std::unique_ptr<ScopedEnv>> environment;
        // Clears all the proxy variables before the case sets its own, so that nothing from the
        // surrounding environment decides the route.
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            environment.push_back(std::make_unique<ScopedEnv>(name, QByteArray()));
        }
        for (const auto &[name, value] : c.variables) {
            environment.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        // The proxy's record grows over all cases, so each case counts from here.
        const auto tunnelsBefore = proxy.requestLines().size();
        auto request = get(origin.url("/check"));
        request.proxy = c.route;
        // Stays empty if the TLS handshake fails. The tunnel check below works either way, because
        // the client asks for the tunnel before that handshake starts.
        std::optional<HttpResponse> response;
        try {
            response = await(client.send(request));
        } catch (const HttpException &e) {
            EXPECT_EQ(e.kind(), HttpFailureKind::tls) << c.name; // a release build trusts no test CA
        }
#ifdef TARVO_DEV_BUILD
        ASSERT_TRUE(response.has_value()) << c.name;
        EXPECT_EQ(response->body, "hello") << c.name;
#endif
        const auto tunnels = proxy.requestLines().size() - tunnelsBefore;
        EXPECT_EQ(tunnels, c.throughProxy ? 1U : 0U) << c.name;
        if (c.throughProxy && tunnels == 1) {
            EXPECT_EQ(proxy.requestLines().back(), tunnelLine) << c.name;
        }
        client.close(); // no connection is reused by the next case
    }
}

TEST_F(HttpClientTest, ProxyHostIsTakenAsGiven) {
    // A host holding a placeholder-like text must reach curl unchanged, as the failure names it.
    auto request = get("http://127.0.0.1:9/");
    // QString::arg() would take "%2" for a placeholder, so building the proxy address that way
    // could change the host. Names under .invalid are reserved and never resolve, which makes the
    // lookup fail with the given name in the error text.
    request.proxy = ProxyRoute::httpProxy(QStringLiteral("proxy%2.invalid"), 3128);
    try {
        (void)await(_client.send(request));
        ADD_FAILURE() << "an unknown proxy host answered";
    } catch (const HttpException &e) {
        EXPECT_EQ(e.kind(), HttpFailureKind::dns);
        EXPECT_TRUE(e.text().contains(QStringLiteral("proxy%2.invalid"))) << e.text().toStdString();
    }
}

TEST(ProxyRoute, ParsesProxyTexts) {
    EXPECT_EQ(ProxyRoute::fromText(QStringLiteral("DIRECT")), ProxyRoute::direct());
    EXPECT_EQ(ProxyRoute::fromText(QStringLiteral("PROXY 10.0.0.1:8080")),
              ProxyRoute::httpProxy(QStringLiteral("10.0.0.1"), 8080));
    // The brackets belong to the text form, where they keep the address apart from the port; the
    // host is stored without them.
    EXPECT_EQ(ProxyRoute::fromText(QStringLiteral("PROXY [::1]:3128")),
              ProxyRoute::httpProxy(QStringLiteral("::1"), 3128));
    // Covers a missing host or port, ports outside 1 to 65535, trailing characters after the port,
    // another proxy type, and "direct" in the wrong case. Each must give no route rather than fall
    // back to a direct one.
    for (const char *bad : {"", "direct", "PROXY host", "PROXY :80", "PROXY host:0", "PROXY host:70000",
                            "SOCKS host:1080", "PROXY host:80x"}) {
        EXPECT_FALSE(ProxyRoute::fromText(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

TEST_F(HttpsTest, UntrustedCertificateFailsWithTheTlsKind) {
    LoopbackHttpServer server(ok, _certificate->certificate, _certificate->key);
    // The fixture's client was not told about the test certificate, so the handshake must fail.
    EXPECT_EQ(failureOf(get(server.url())), HttpFailureKind::tls);

#ifdef TARVO_DEV_BUILD
    // The same server and certificate are accepted once the certificate file is given, which shows
    // that the failure above came from missing trust and not from a broken server.
    HttpClientSettings settings;
    settings.extraCaFile = _certificate->certificateFile;
    CurlHttpClient trusting(settings);
    const HttpResponse response = await(trusting.send(get(server.url())));
    EXPECT_EQ(response.head.status, 200);
    EXPECT_EQ(response.body, "hello");
#endif
}

} // namespace
} // namespace tarvo::http
