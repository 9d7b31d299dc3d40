// The stand-in core as a real program on loopback: its proxy protocols, its control API and its knobs.

#include "loopback_ports.hpp"
#include "qt_app_fixture.hpp"
#include "refusing_port.hpp"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <vector>

namespace tarvo::standin {
namespace {

using Json = nlohmann::ordered_json;

using tarvo::testing::RefusingPort;

// Sends back whatever it receives.
class EchoServer {
public:
    EchoServer() {
        // Port 0 lets the system choose a free port, which `port()` then reports. EXPECT is used
        // because ASSERT cannot stand in a constructor.
        EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                // The server lives in the test's own thread, so it echoes only while the test runs
                // the event loop, as the fixture's waiting helpers do.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
};

class StandInCoreTest : public testing::QtAppTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.isValid());
        // The ports are chosen before the program runs because its configuration has to name them.
        const std::vector<quint16> picked = tarvo::testing::unusedLoopbackPorts(2);
        _mixedPort = picked[0];
        _apiPort = picked[1];
    }

    void TearDown() override {
        // `_core` is null when a test ends before starting anything. The process is killed rather
        // than asked to end, since one test makes it ignore SIGTERM. Waiting here also finishes it
        // while `_output`, which its signal handler appends to and which is destroyed before
        // `_core`, still exists.
        if (_core && _core->state() != QProcess::NotRunning) {
            _core->kill();
            _core->waitForFinished(5000);
        }
    }

    [[nodiscard]] Json configuration(const char *secret = nullptr) const {
        Json config = {
            {"log", {{"level", "info"}, {"timestamp", true}}},
            {"inbounds", Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"},
                                       {"listen_port", _mixedPort}}})},
            {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})},
            {"experimental",
             {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(_apiPort)}, {"default_mode", "Rule"}}}}},
        };
        // Without a secret the key is left out entirely, rather than written as an empty string.
        if (secret != nullptr) {
            config["experimental"]["clash_api"]["secret"] = secret;
        }
        return config;
    }

    // Starts the stand-in with the configuration and the knobs given as environment variables.
    void start(const Json &config, const QStringList &knobs = {}, const char *command = "run") {
        // A second start in the same test overwrites this file, so the earlier process should have
        // ended by then.
        const QString path = _folder.filePath(QStringLiteral("sing-box-config.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        // Replacing the object destroys the previous `QProcess`, which kills its program if that
        // is still running.
        _core = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &knob : knobs) {
            // Splits at the first "=" only, so a value may hold more of them: "A=b=c" sets A to
            // "b=c".
            environment.insert(knob.section(QLatin1Char('='), 0, 0), knob.section(QLatin1Char('='), 1));
        }
        _core->setProcessEnvironment(environment);
        // Connected before the start, so the first lines are not missed.
        QObject::connect(_core.get(), &QProcess::readyReadStandardError,
                         [this] { _output += QString::fromUtf8(_core->readAllStandardError()); });
        _core->start(QStringLiteral(TARVO_STAND_IN_CORE), {QString::fromLatin1(command), QStringLiteral("-c"), path});
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(_core->waitForStarted(5000));
    }

    // Searches everything gathered since `_output` was last cleared. A test that starts the
    // program twice must clear it in between, or text of the first run satisfies the wait for the
    // second.
    [[nodiscard]] bool said(const char *text) {
        return spinUntil([&] { return _output.contains(QLatin1String(text)); });
    }
    [[nodiscard]] bool finished() {
        return spinUntil([&] { return _core->state() == QProcess::NotRunning; });
    }
    void startAndWait(const Json &config, const QStringList &knobs = {}) {
        // Returning on the start message lets tests connect straight away without retrying.
        start(config, knobs);
        ASSERT_TRUE(said("stand-in core started")) << _output.toStdString();
    }

    // Connects to a local port; false when the connection is refused.
    static std::unique_ptr<QTcpSocket> dial(quint16 port) {
        // The socket is returned either way; callers tell success from refusal by its state,
        // `ConnectedState` or `UnconnectedState`.
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        bool done = false;
        QObject watching; // ends both connections with this call: the socket lives on, `done` does not
        // Success and failure both end the wait, so a refused port does not have to run into a
        // time-out.
        QObject::connect(socket.get(), &QTcpSocket::connected, &watching, [&done] { done = true; });
        QObject::connect(socket.get(), &QTcpSocket::errorOccurred, &watching, [&done] { done = true; });
        spinUntil([&done] { return done; });
        return socket;
    }

    // Reads until `count` bytes arrived (or the peer closed).
    static QByteArray receive(QTcpSocket &socket, qsizetype count) {
        // The result may be longer than `count` when more bytes arrive together, and shorter when
        // the peer closes early, so callers compare the size or the whole content.
        QByteArray data;
        spinUntil([&] {
            data += socket.readAll();
            return data.size() >= count || socket.state() == QAbstractSocket::UnconnectedState;
        });
        return data + socket.readAll();
    }

    // Reads up to the blank line that ends an HTTP head. Bytes of a body that arrive with it are
    // returned too.
    static QByteArray receiveHead(QTcpSocket &socket) {
        QByteArray data;
        spinUntil([&] {
            data += socket.readAll();
            return data.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        return data;
    }

    static void expectEcho(QTcpSocket &socket) {
        socket.write("ping through the proxy");
        // The text is 22 bytes long. Any proxy reply must have been read before this call, or its
        // leftover bytes would come first and spoil the comparison.
        EXPECT_EQ(receive(socket, 22), QByteArray("ping through the proxy"));
    }

    // One control API request as the client writes it.
    [[nodiscard]] static QByteArray controlRequest(const QByteArray &method, const QByteArray &authorization = {},
                                                   const QByteArray &body = {}) {
        QByteArray request = method + " /configs HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // An empty authorization leaves the header out, which is how the tests send a request
        // without credentials.
        if (!authorization.isEmpty()) {
            request += "Authorization: " + authorization + "\r\n";
        }
        // The length is written even for an empty body, as "Content-Length: 0".
        return request + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body;
    }

    // The same, sent; the whole answer as text.
    [[nodiscard]] QByteArray control(const QByteArray &method, const QByteArray &authorization = {},
                                     const QByteArray &body = {}) const {
        return rawControl(controlRequest(method, authorization, body));
    }

    // Requests to the control API and the status line each one's answer starts with.
    struct AnswerCase {
        const char *label;
        QByteArray request;
        const char *status;
    };
    void expectAnswers(std::initializer_list<AnswerCase> cases) const {
        for (const AnswerCase &c : cases) {
            SCOPED_TRACE(c.label);
            EXPECT_TRUE(rawControl(c.request).startsWith(c.status));
        }
    }

    // Sends `request` as it stands to the control API; the whole answer as text.
    [[nodiscard]] QByteArray rawControl(const QByteArray &request) const {
        auto socket = dial(_apiPort);
        socket->write(request);
        QByteArray answer;
        spinUntil([&] {
            answer += socket->readAll();
            // The end of the answer is known only by the server closing the connection, so this
            // relies on one answer per connection.
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
        // Picks up bytes that were still buffered when the connection closed. A refused connection
        // gives an empty answer.
        return answer + socket->readAll();
    }

    QTemporaryDir _folder;
    quint16 _mixedPort = 0;
    quint16 _apiPort = 0;
    std::unique_ptr<QProcess> _core;
    QString _output;
};

TEST_F(StandInCoreTest, HttpConnectReachesTheDestinationDirectly) {
    EchoServer echo;
    startAndWait(configuration());
    auto socket = dial(_mixedPort);
    ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    socket->write("CONNECT 127.0.0.1:" + QByteArray::number(echo.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Reading the head also clears it from the socket, so that the echo check sees only tunnelled
    // bytes.
    EXPECT_TRUE(receiveHead(*socket).startsWith("HTTP/1.1 200"));
    expectEcho(*socket);

    const RefusingPort closed;
    auto refused = dial(_mixedPort);
    refused->write("CONNECT 127.0.0.1:" + QByteArray::number(closed.port()) + " HTTP/1.1\r\n\r\n");
    // The proxy itself accepts the connection; the refusal at the destination has to come back as
    // an HTTP status.
    EXPECT_TRUE(receiveHead(*refused).startsWith("HTTP/1.1 502"));
}

TEST_F(StandInCoreTest, PlainHttpRequestsAreSentOnInOriginForm) {
    EchoServer echo;
    startAndWait(configuration());
    auto socket = dial(_mixedPort);
    socket->write("GET http://127.0.0.1:" + QByteArray::number(echo.port()) +
                  "/trace?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n\r\n");
    // The echo server returns what the proxy sent it, so the "answer" read here is the forwarded
    // request. The absolute URL must have shrunk to its path and query, "/trace?x=1", and the
    // header meant for the proxy must be gone.
    const QByteArray forwarded = receiveHead(*socket);
    EXPECT_TRUE(forwarded.startsWith("GET /trace?x=1 HTTP/1.1\r\n")) << forwarded.toStdString();
    EXPECT_FALSE(forwarded.contains("Proxy-Connection"));
}

TEST_F(StandInCoreTest, Socks5ConnectByAddressAndByName) {
    EchoServer echo;
    startAndWait(configuration());
    // SOCKS5 carries the port in network byte order: 4001 is 0x0FA1 and goes out as 0F A1.
    const auto portBytes = [](quint16 port) {
        QByteArray bytes(2, '\0');
        qToBigEndian(port, bytes.data());
        return bytes;
    };
    // Version 5, command CONNECT, a reserved zero, address type 1 (IPv4), then the four bytes of
    // 127.0.0.1. The length is given because the literal holds zero bytes, at which it would
    // otherwise end.
    const QByteArray byAddress = QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + portBytes(echo.port());
    // Address type 3 is a name with its length in front: 5 bytes of header and 9 of "localhost"
    // make 14.
    const QByteArray byName = QByteArray("\x05\x01\x00\x03\x09localhost", 14) + portBytes(echo.port());
    for (const QByteArray &request : {byAddress, byName}) {
        auto socket = dial(_mixedPort);
        socket->write(QByteArray("\x05\x01\x00", 3));
        // The greeting offers one method, 0 (no authentication), and the server must choose it
        // before the request is sent.
        EXPECT_EQ(receive(*socket, 2), QByteArray("\x05\x00", 2));
        socket->write(request);
        // A reply with an IPv4 address has 10 bytes: four of header, four of address and two of
        // port. The second byte is the result, 0 for success.
        const QByteArray reply = receive(*socket, 10);
        ASSERT_EQ(reply.size(), 10);
        EXPECT_EQ(reply[1], '\x00');
        expectEcho(*socket);
    }

    const RefusingPort closed;
    auto refused = dial(_mixedPort);
    // Greeting and request go out in one write, so the proxy must keep the bytes that follow the
    // greeting. Both replies arrive as 2 + 10 = 12 bytes, which puts the result code at index 3.
    refused->write(QByteArray("\x05\x01\x00", 3) + QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) +
                   portBytes(closed.port()));
    const QByteArray reply = receive(*refused, 12);
    ASSERT_EQ(reply.size(), 12);
    EXPECT_EQ(reply[3], '\x05'); // connection refused
}

TEST_F(StandInCoreTest, ControlApiChangesTheModeOnlyWithItsSecret) {
    startAndWait(configuration("s3cret"));
    const QByteArray global = R"({"mode":"Global"})";
    // The wrong secret differs from the right one only in its last character, and the bare secret
    // lacks the "Bearer" scheme; both must be refused just like a missing header.
    expectAnswers({
        {"no secret", controlRequest("PATCH", {}, global), "HTTP/1.1 401"},
        {"wrong secret", controlRequest("PATCH", "Bearer s3cre7", global), "HTTP/1.1 401"},
        {"secret without the scheme", controlRequest("PATCH", "s3cret", global), "HTTP/1.1 401"},
        {"the secret", controlRequest("PATCH", "Bearer s3cret", global), "HTTP/1.1 204"},
    });
    // The configuration starts in "Rule", so reading "Global" proves that the accepted PATCH took
    // effect.
    EXPECT_TRUE(control("GET", "Bearer s3cret").endsWith(R"({"mode":"Global"})"));
    // Mode names are case-sensitive: "global" is refused even with the right secret.
    EXPECT_TRUE(control("PATCH", "Bearer s3cret", R"({"mode":"global"})").startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(control("GET").startsWith("HTTP/1.1 401"));
}

TEST_F(StandInCoreTest, ControlApiAnswersMalformedRequestsAndKeepsServing) {
    startAndWait(configuration("s3cret"));
    // Ends after a header line and without the blank line, so that each case can add its own
    // length header.
    const QByteArray head = "PATCH /configs HTTP/1.1\r\nAuthorization: Bearer s3cret\r\n";
    // The oversized lengths come with a body of only two bytes, so the server has to answer from
    // the header alone instead of waiting for the rest. The largest one is the maximum of a signed
    // 64-bit integer, where adding anything to it would overflow. The endless head never sends a
    // blank line and must be cut off by its size.
    expectAnswers({
        {"largest length", head + "Content-Length: 9223372036854775807\r\n\r\n{}", "HTTP/1.1 413"},
        {"length past the limit", head + "Content-Length: 70000\r\n\r\n{}", "HTTP/1.1 413"},
        {"negative length", head + "Content-Length: -5\r\n\r\n{\"mode\":\"Global\"}", "HTTP/1.1 400"},
        {"length that is no number", head + "Content-Length: 1x\r\n\r\n{}", "HTTP/1.1 400"},
        {"no request line", "\r\n\r\n", "HTTP/1.1 400"},
        {"endless head", QByteArray(70000, 'x'), "HTTP/1.1 413"},
    });
    // The mode is still the default, so the request with a negative length did not apply its
    // "Global", and the server still answers after all the bad requests.
    EXPECT_TRUE(control("GET", "Bearer s3cret").endsWith(R"({"mode":"Rule"})"));
}

TEST_F(StandInCoreTest, ControlApiWithoutSecretIsOpen) {
    startAndWait(configuration());
    EXPECT_TRUE(control("PATCH", {}, R"({"mode":"Global"})").startsWith("HTTP/1.1 204"));
    EXPECT_TRUE(control("GET").endsWith(R"({"mode":"Global"})"));
}

TEST_F(StandInCoreTest, RefusesABadConfigurationAndChecksWithoutServing) {
    Json bad = configuration();
    // One unknown key in an otherwise accepted configuration, so the refusal can only come from
    // it.
    bad["inbounds"][0]["sniff"] = true;
    // Uses `start` alone, since the start message that `startAndWait` expects is not due here.
    start(bad);
    ASSERT_TRUE(finished());
    EXPECT_EQ(_core->exitCode(), 1);
    EXPECT_TRUE(_output.contains(QLatin1String("decode config at"))) << _output.toStdString();
    EXPECT_TRUE(_output.contains(QLatin1String("inbounds[0].sniff: unknown key")));

    // The same configuration without the extra key: "check" must end by itself with 0, where "run"
    // would go on serving.
    start(configuration(), {}, "check");
    ASSERT_TRUE(finished());
    EXPECT_EQ(_core->exitCode(), 0);
}

TEST_F(StandInCoreTest, ExitsWhenItsPortIsTaken) {
    QTcpServer holder;
    // The port is taken before the program starts, so its own attempt to listen has to fail.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, _mixedPort));
    start(configuration());
    ASSERT_TRUE(finished());
    EXPECT_EQ(_core->exitCode(), 1);
    EXPECT_TRUE(_output.contains(QStringLiteral("listen tcp 127.0.0.1:%1").arg(_mixedPort))) << _output.toStdString();
}

TEST_F(StandInCoreTest, ExitEarlyKnob) {
    start(configuration(), {QStringLiteral("TARVO_STAND_IN_EXIT_CODE=3")});
    ASSERT_TRUE(finished());
    EXPECT_EQ(_core->exitCode(), 3);
    EXPECT_TRUE(_output.contains(QLatin1String("exiting early")));
}

TEST_F(StandInCoreTest, StallKnobDelaysOrPreventsListening) {
    start(configuration(), {QStringLiteral("TARVO_STAND_IN_STALL_MS=forever")});
    // Waiting for this message makes sure the program is already stalling; a refused connection
    // before that would only show that it had not started yet.
    ASSERT_TRUE(said("stalling before listening"));
    EXPECT_EQ(dial(_mixedPort)->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(dial(_apiPort)->state(), QAbstractSocket::UnconnectedState);
    // A stall of "forever" does not end by itself, so the first process is killed before the
    // second start.
    _core->kill();
    ASSERT_TRUE(finished());

    _output.clear();
    start(configuration(), {QStringLiteral("TARVO_STAND_IN_STALL_MS=20")});
    ASSERT_TRUE(said("stand-in core started"));
    EXPECT_EQ(dial(_mixedPort)->state(), QAbstractSocket::ConnectedState);
}

TEST_F(StandInCoreTest, RefusePortsKnob) {
    startAndWait(configuration(), {QStringLiteral("TARVO_STAND_IN_REFUSE_PORTS=%1").arg(_mixedPort)});
    EXPECT_EQ(dial(_mixedPort)->state(), QAbstractSocket::UnconnectedState);
    // Only the listed port is refused; the control API on the other port still answers.
    EXPECT_TRUE(control("GET").startsWith("HTTP/1.1 200"));
}

TEST_F(StandInCoreTest, TerminationEndsItUnlessTheKnobIgnoresIt) {
    startAndWait(configuration());
    ::kill(static_cast<pid_t>(_core->processId()), SIGTERM);
    ASSERT_TRUE(finished());
    // `QProcess` reports a process ended by an unhandled signal as a crash, so a normal exit with
    // code 0 shows that the program handled SIGTERM itself.
    EXPECT_EQ(_core->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_core->exitCode(), 0);

    // Without this the first run's start message would satisfy `startAndWait` at once, and the
    // signal could reach the second process before it is ready for it.
    _output.clear();
    startAndWait(configuration(), {QStringLiteral("TARVO_STAND_IN_IGNORE_TERM=1")});
    ::kill(static_cast<pid_t>(_core->processId()), SIGTERM);
    // The message shows that the signal has arrived. Checking the state earlier could find the
    // process running merely because the signal was still on its way.
    ASSERT_TRUE(said("ignoring the termination request"));
    EXPECT_EQ(_core->state(), QProcess::Running);
    EXPECT_TRUE(control("GET").startsWith("HTTP/1.1 200"));
}

} // namespace
} // namespace tarvo::standin
