#pragma once
// The shell over fakes and a control client whose exchanges the test scripts, in request order.

#include "qt_app_fixture.hpp"
#include "main/shell/app_shell.hpp"
#include "main/shell/shell_context.hpp"
#include "shell_fakes.hpp"
#include "app/services/control/control_test_support.hpp"

#include "base/time/iso8601.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::testing {

// Holds every exchange while closed; counts the exchanges that reached the server.
class GatedTransport final : public http::HttpClientFactory {
public:
    struct Gate {
        std::optional<async::Promise<void>> closed;
        int opened = 0;
    };

    // The inbox's and support's exchanges go to scripts of their own, ungated, so that the node
    // list's script keeps its order.
    GatedTransport(std::shared_ptr<ScriptedTransport> inner, std::shared_ptr<ScriptedTransport> inbox,
                   std::shared_ptr<ScriptedTransport> support)
        : _inner(std::move(inner)), _inbox(std::move(inbox)), _support(std::move(support)) {}

    void close() { _gate->closed.emplace(); }
    void open() {
        if (auto closed = std::exchange(_gate->closed, std::nullopt)) {
            closed->complete();
        }
    }
    [[nodiscard]] int opened() const { return _gate->opened; }
    [[nodiscard]] std::unique_ptr<http::HttpClient> create() override;

private:
    std::shared_ptr<ScriptedTransport> _inner;
    std::shared_ptr<ScriptedTransport> _inbox;
    std::shared_ptr<ScriptedTransport> _support;
    std::shared_ptr<Gate> _gate = std::make_shared<Gate>();
};

class ShellTest : public QtAppTest {
public:
    ShellFakes fakes;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    // The inbox's and support's exchanges; with nothing scripted each fails as a refused connection.
    std::shared_ptr<ScriptedTransport> inboxTransport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<ScriptedTransport> supportTransport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<GatedTransport> gated = std::make_shared<GatedTransport>(transport, inboxTransport, supportTransport);
    std::shared_ptr<control::ControlApiClient> client = control::ControlApiClient::create(
        QUrl(QStringLiteral("https://control.test/")),
        {gated, std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &fakes.clock)});
    std::unique_ptr<app::AppShell> shell;
    QStringList authRequests;
    QStringList rootLanguages;
    int logouts = 0;
    bool failLogout = false;
    std::optional<control::ControlConnectionRequest> requestedConnection;

    ShellTest() {
        inboxTransport->failUnscripted();
        supportTransport->failUnscripted();
    }
    ~ShellTest() override {
        shell.reset();
        fakes.endPendingWork();
        settle();
    }

    [[nodiscard]] control::ControlSession session(const QString &user = QStringLiteral("u1"),
                                                  const QString &access = QStringLiteral("a1"),
                                                  const QString &device = QStringLiteral("d1"), bool special = false);
    [[nodiscard]] app::AppShellInputs inputs(std::optional<control::ControlSession> shown, bool gateIdle = true);
    void start(std::optional<control::ControlSession> shown = std::nullopt, bool gateIdle = true);
    void handOver(std::optional<control::ControlSession> shown, bool gateIdle = true);
    // Runs what waits for a later turn of the loop (engine reports, spawned work).
    static void settle();
    // The control poll's next 60 s tick, and what it started.
    void tick();

    [[nodiscard]] app::ShellContext &context() const { return shell->context(); }
    [[nodiscard]] app::AppShellState &state() const { return shell->context().state; }
    [[nodiscard]] app::RecordingShellPages &pages() const { return *fakes.pages; }
    [[nodiscard]] int requests() const { return static_cast<int>(transport->log().requests.size()); }
    [[nodiscard]] QString lastPath() const { return transport->lastRequest().url.path(); }
    [[nodiscard]] int inboxRequests() const { return static_cast<int>(inboxTransport->log().requests.size()); }
    [[nodiscard]] int supportRequests() const { return static_cast<int>(supportTransport->log().requests.size()); }

    // A reply of the node list or the public directory with nodes "n1", "n2", …
    void replyNodes(std::initializer_list<const char *> ids, int status = 200);
    void replyRefusal(const char *reason);
    void replyStatus(int status);
    // A lease of the given nodes with share links, expiring and ending its grace relative to now.
    void replyLease(std::initializer_list<const char *> ids, Duration expiresIn, Duration graceIn,
                    const char *leaseId = "l1");
    [[nodiscard]] static QByteArray iso(Instant instant) {
        return QByteArray::fromStdString(formatIso8601Utc(instant));
    }
    // Shows the shell connected to the node with the control id `id`.
    void showConnected(const QString &id);
};

} // namespace tarvo::testing
