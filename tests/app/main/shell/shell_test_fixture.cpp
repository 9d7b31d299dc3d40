/*
 * Drives a real shell over the fakes: it builds sessions and inputs, starts the shell, runs the
 * event loop and queues the server's JSON replies. Requests pass through a client that sends
 * notification and support traffic to transports of their own and can hold the rest at a gate. A
 * test normally queues its replies before the step that makes the shell ask for them. Callbacks
 * given to the shell write into the fixture, which must therefore outlive it.
 */
#include "shell_test_fixture.hpp"

#include "base/errors/app_exception.hpp"

#include <QCoreApplication>

namespace tarvo::testing {

namespace {

// Splits requests by path over three inner clients. Notification and support requests skip the
// gate and its counter, so they neither wait nor use up replies scripted for the main transport.
class GatedClient final : public http::HttpClient {
public:
    GatedClient(std::unique_ptr<http::HttpClient> inner, std::unique_ptr<http::HttpClient> inbox,
                std::unique_ptr<http::HttpClient> support, std::shared_ptr<GatedTransport::Gate> gate)
        : _inner(std::move(inner)), _inbox(std::move(inbox)), _support(std::move(support)), _gate(std::move(gate)) {}

    [[nodiscard]] QCoro::Task<std::unique_ptr<http::HttpResponseStream>>
    open(http::HttpRequest request, std::optional<async::CancellationToken> cancellation) override {
        const QString path = request.url.path();
        const bool inbox = path.startsWith(u"/api/v1/notifications");
        if (inbox || path.startsWith(u"/api/v1/support")) {
            auto side = (inbox ? _inbox : _support)->open(std::move(request), std::move(cancellation));
            co_return co_await side;
        }
        // The gate is shared with the transport and read on each request, so closing it also
        // affects clients made earlier. A request already waiting goes on once the promise it took
        // completes.
        if (_gate->closed) {
            const auto opening = _gate->closed->future();
            co_await opening;
        }
        // Counted after the wait, so requests still held at the gate are not included.
        ++_gate->opened;
        auto inner = _inner->open(std::move(request), std::move(cancellation));
        co_return co_await inner;
    }
    void close() override {
        _inner->close();
        _inbox->close();
        _support->close();
    }

private:
    std::unique_ptr<http::HttpClient> _inner;
    std::unique_ptr<http::HttpClient> _inbox;
    std::unique_ptr<http::HttpClient> _support;
    std::shared_ptr<GatedTransport::Gate> _gate;
};

} // namespace

std::unique_ptr<http::HttpClient> GatedTransport::create() {
    return std::make_unique<GatedClient>(_inner->create(), _inbox->create(), _support->create(), _gate);
}

control::ControlSession ShellTest::session(const QString &user, const QString &access, const QString &device,
                                           bool special) {
    control::ControlSession made;
    // The exchange empties the member, so a requested connection is handed out once and the next
    // call gets nothing.
    made.takeRequestedConnection = [this] { return std::exchange(requestedConnection, std::nullopt); };
    made.client = client;
    made.user.id = user;
    made.user.username = QStringLiteral("user-") + user;
    made.user.status = QStringLiteral("active");
    made.user.isSpecial = special;
    made.accessToken = access;
    made.deviceToken = device;
    made.logout = [this]() -> QCoro::Task<void> {
        // Counted before the failure check, so a refused logout is counted as well.
        ++logouts;
        if (failLogout) {
            throw StateException(QStringLiteral("the server did not end the session"));
        }
        co_return;
    };
    return made;
}

app::AppShellInputs ShellTest::inputs(std::optional<control::ControlSession> shown, bool gateIdle) {
    return {
        .onLanguageChanged = [this](ui::AppLanguage language) { rootLanguages.append(ui::appLanguageName(language)); },
        .version = QStringLiteral("1.6.0"),
        .buildNumber = 81,
        .runtime = nullptr,
        .controlClient = client,
        .controlBaseUrl = QStringLiteral("https://control.test/"),
        .session = std::move(shown),
        .showAuth =
            [this](bool connect, std::optional<QString> nodeId) {
                // Flattened to text for easy comparison: connect with node n2 records "1:n2", and
                // no connect without a node records "0:".
                authRequests.append(QStringLiteral("%1:%2").arg(connect).arg(nodeId.value_or(QString())));
            },
        .gateIdle = gateIdle,
    };
}

void ShellTest::start(std::optional<control::ControlSession> shown, bool gateIdle) {
    shell = std::make_unique<app::AppShell>(inputs(std::move(shown), gateIdle), fakes.services());
    settle();
}

void ShellTest::handOver(std::optional<control::ControlSession> shown, bool gateIdle) {
    // Gives new inputs to the shell already running, so start must have come first; the services
    // stay the same.
    shell->setInputs(inputs(std::move(shown), gateIdle));
    settle();
}

void ShellTest::settle() {
    // Work resumed in one pass can post events for a later one, so several passes are made. This
    // does not wait for time to pass: timers on the fake clock need it advanced, as tick does.
    for (int turn = 0; turn < 6; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void ShellTest::tick() {
    fakes.clock.advance(std::chrono::seconds(60));
    settle();
}

void ShellTest::replyNodes(std::initializer_list<const char *> ids, int status) {
    QByteArray nodes;
    for (const char *id : ids) {
        // The comma goes before each node but the first, so an empty list gives a valid empty
        // array. Ids are inserted unescaped and must not contain quotes or backslashes.
        nodes += (nodes.isEmpty() ? "" : ",") + QByteArray(R"({"id":")") + id + R"(","name":"Node )" + id +
                 R"(","protocol":"vless","countryCode":"DE"})";
    }
    transport->add(ScriptedReply::json(status, R"({"allowed":true,"nodes":[)" + nodes + "]}"));
}

void ShellTest::replyRefusal(const char *reason) {
    // The refusal is in the body: the status is 200 and allowed is false, unlike replyStatus,
    // where the HTTP status itself can report the failure.
    transport->add(ScriptedReply::json(200, QByteArray(R"({"allowed":false,"reason":")") + reason + R"(","nodes":[]})"));
}

void ShellTest::replyStatus(int status) {
    transport->add(ScriptedReply::json(status, R"({"code":"failed","message":"refused"})"));
}

void ShellTest::replyLease(std::initializer_list<const char *> ids, Duration expiresIn, Duration graceIn,
                           const char *leaseId) {
    QByteArray nodes;
    for (const char *id : ids) {
        nodes += (nodes.isEmpty() ? "" : ",") + QByteArray(R"({"id":")") + id + R"(","name":"Node )" + id +
                 R"(","protocol":"vless","config":"vless://uuid@)" + id + R"(.example:443"})";
    }
    // Both times count from this one instant, so the grace is not added to the expiry. At
    // 12:00:00, an expiry of 60 s and a grace of 120 s give 12:01:00 and 12:02:00.
    const Instant now = fakes.clock.now();
    transport->add(ScriptedReply::json(200, QByteArray(R"({"allowed":true,"leaseId":")") + leaseId +
                                                R"(","expiresAt":")" + iso(now + expiresIn) + R"(","graceEndsAt":")" +
                                                iso(now + graceIn) + R"(","nodes":[)" + nodes + "]}"));
}

// Sets the connected state directly, without a start, so the backend's calls and active stay as
// they were. The shell must already have created its engine, because the backend pointer is null
// until then.
void ShellTest::showConnected(const QString &id) {
    auto &shown = state();
    shown._connectionState = connection::ConnectionState::connected;
    shown._connectedControlNodeId = id;
    fakes.backend->running = true;
}

} // namespace tarvo::testing
