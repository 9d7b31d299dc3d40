/*
 * Builds a gate from doubles that the test owns and records what the gate hands back: each call of
 * the shell builder, the sign-in prompt and the inputs of the device page. A test queues replies,
 * starts the gate, runs the event loop until it is idle, and then inspects those records, the
 * request log and the stored values. Replies have to be queued before the action that asks for
 * them. The gate holds plain pointers to several members here, so it must be destroyed before
 * them. The functions in the replies namespace write the JSON that the scripted server returns.
 */
#pragma once
// The sign-in gate over a scripted control server, the real secure store on a temporary folder
// (behind a switch that can make it fail), a fake clock and a lifecycle the test drives; the shell
// and the device page are recorded, not shown.

#include "features/control/control_gate.hpp"

#include "services/control/control_api_client.hpp"
#include "services/control/control_credential_store.hpp"
#include "services/control/credential_keys.hpp"
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"
#include "scripted_transport.hpp"
#include "base/testing/fake_clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/language_scope.hpp"

#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {

// The real store, failing every change while `failChanges` is set (a full disk, a locked file).
// It keeps the real one alive as long as a task of the gate may still reach it.
class SwitchableSecureStore final : public platforms::SecureStore {
public:
    explicit SwitchableSecureStore(std::shared_ptr<PluginSecureStore> inner) : _inner(std::move(inner)) {}

    // Reading ignores the switch, so a test can make changes fail while the values already stored
    // can still be loaded.
    QCoro::Task<std::optional<QString>> read(QString key) override { return _inner->store().read(std::move(key)); }
    // This is a plain function that returns the inner task, not a coroutine. With the switch on it
    // throws at the call itself, before any task exists and before the real store is touched.
    QCoro::Task<void> write(QString key, QString value) override {
        failIfSet();
        return _inner->store().write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override {
        failIfSet();
        return _inner->store().remove(std::move(key));
    }

    bool failChanges = false;

private:
    void failIfSet() const {
        if (failChanges) {
            throw platforms::SecureStoreException(QStringLiteral("write_failed"), QStringLiteral("the disk is full"));
        }
    }
    std::shared_ptr<PluginSecureStore> _inner;
};

// Gives fixed answers so that what the gate reports about the device does not depend on the
// machine running the tests.
class FixedSystemInfo final : public platforms::SystemInfo {
public:
    [[nodiscard]] std::optional<QString> hostName() const override { return QStringLiteral("test-pc"); }
    [[nodiscard]] QString operatingSystemVersion() const override { return QStringLiteral("Windows 11"); }
};

// One call of the shell builder.
struct ShellCall {
    std::optional<control::ControlSession> session;
    bool gateIdle = false;
};

class ControlGateFixture : public QtAppTest {
protected:
    static inline const QString kServer = QStringLiteral("https://control.test/");

    // The gate goes first, while the store, clock and language it uses are still alive. The turns
    // after it let replies already on their way arrive before those members are destroyed too.
    ~ControlGateFixture() override {
        gate.reset();
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents(); // the store's last replies
        }
    }

    void startGate() {
        control::ControlGate::Inputs inputs{
            .client = client,
            .diagnosticLog = &log,
            .builder = [this](std::optional<control::ControlSession> session, app::ShowAuth prompt, bool gateIdle,
                              QObject *parent) -> QObject * {
                shellCalls.push_back({std::move(session), gateIdle});
                // Each call of the builder replaces the prompt, so tests use the one handed over
                // last. Before the first call it is empty and must not be called.
                showAuth = std::move(prompt);
                // The shell is made once per gate and returned again on later calls. When its
                // parent deletes it the QPointer turns null, so the next gate gets a new one.
                if (shell == nullptr) {
                    shell = new QObject(parent);
                }
                return shell;
            },
        };
        control::ControlGate::Services services{
            .store = store,
            .system = std::make_shared<FixedSystemInfo>(),
            .clock = clock.get(),
            .lifecycle = &lifecycle,
            .language = &language,
            .recoveryPages = [this](control::DeviceRecoveryInputs page, QObject *parent) -> QObject * {
                // The inputs are copied for the test before the original is moved into the page
                // factory below; the other way round would record a moved-from value.
                recovery = page;
                ++recoveryPagesMade;
                return makeRecoveryPage ? makeRecoveryPage(std::move(page), parent) : new QObject(parent);
            },
        };
        gate = std::make_unique<control::ControlGate>(std::move(inputs), std::move(services));
    }

    // Runs the event loop until nothing is left to do for a while.
    static void settle() {
        QEventLoop loop;
        // Counts turns in a row that handled no event. One handled event sets it back to 0, so
        // work that comes in bursts is not cut off; 20 quiet turns end the loop, and the cap of
        // 5000 stops it if events never cease. It does not wait for timers that are still to fire.
        int idleTurns = 0;
        for (int turn = 0; turn < 5000 && idleTurns < 20; ++turn) {
            idleTurns = loop.processEvents(QEventLoop::AllEvents) ? 0 : idleTurns + 1;
        }
    }

    void startGateAndSettle() {
        startGate();
        settle();
    }

    // The next row of a table starts as the first did: no gate, nothing stored of a session, a
    // server with no replies left.
    void startOver() {
        // The old gate is removed before anything else, so that it cannot write to the store while
        // the records and values below are being cleared.
        gate.reset();
        shellCalls.clear();
        recovery.reset();
        recoveryPagesMade = 0;
        store->failChanges = false;
        // This removal and the two after it go to the real store, not through the switchable one.
        await(storeFixture.store().remove(control::credential_keys::username));
        await(credentials.clearPendingPaymentNumber());
        await(credentials.clearSession());
        transport = std::make_shared<ScriptedTransport>();
        // The old client is tied to the old transport, so a new one is needed for the next gate to
        // reach the empty queue. The clock is kept and its time is not set back.
        client = control::ControlApiClient::create(QUrl(kServer), {transport, clock});
    }

    // Needs at least one call of the builder, since back() on an empty vector is undefined.
    [[nodiscard]] const ShellCall &lastShellCall() const { return shellCalls.back(); }
    [[nodiscard]] std::optional<control::ControlSession> session() const { return gate->session(); }
    // Reads the real store past the switch. The marker keeps a missing key apart from one stored
    // with an empty value.
    [[nodiscard]] QString stored(const QString &key) {
        return await(storeFixture.store().read(key)).value_or(QStringLiteral("<absent>"));
    }
    // Paths of the requests so far, such as "POST /api/v1/login".
    [[nodiscard]] QStringList requests() const {
        QStringList paths;
        for (const auto &request : transport->log().requests) {
            paths.append(QString::fromLatin1(request.method) + u' ' + request.url.path());
        }
        return paths;
    }
    // Signs in through the form model, without a window. The replies must already be queued, as
    // the whole exchange runs before this returns.
    void signInWith(const QString &username, const QString &password) {
        gate->loginForm()->setUsername(username);
        gate->loginForm()->setPassword(password);
        gate->loginForm()->submit();
        settle();
    }

    std::shared_ptr<PluginSecureStore> storeFiles = std::make_shared<PluginSecureStore>();
    PluginSecureStore &storeFixture = *storeFiles;
    std::shared_ptr<SwitchableSecureStore> store = std::make_shared<SwitchableSecureStore>(storeFiles);
    // Works on the real store directly, so a test can seed or clear credentials even while the
    // gate's own changes are set to fail.
    control::ControlCredentialStore credentials{storeFixture.store()};
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Built from the transport and the clock, so it has to be declared after both. The same goes
    // for the log below, which needs its folder and the clock.
    std::shared_ptr<control::ControlApiClient> client =
        control::ControlApiClient::create(QUrl(kServer), {transport, clock});
    QTemporaryDir logFolder;
    diagnostics::AppDiagnosticLog log{logFolder.path(), *clock};
    ui::ManualAppLifecycle lifecycle{true};
    ui::LanguageScope language{ui::AppLanguage::english};

    std::vector<ShellCall> shellCalls;
    app::ShowAuth showAuth;
    QPointer<QObject> shell; // made by the first call, gone with its gate
    std::optional<control::DeviceRecoveryInputs> recovery;
    int recoveryPagesMade = 0;
    control::DeviceRecoveryPageFactory makeRecoveryPage; // none: a bare object stands for the page
    // Declared last, so that even without the explicit reset it would be destroyed before the
    // members it points to.
    std::unique_ptr<control::ControlGate> gate;
};

// Replies of the control server.
namespace replies {

// The values are pasted into the JSON without escaping, here and in the other replies, so they
// must not contain quotes or backslashes.
inline QByteArray user(const char *id = "u1", const char *username = "demo", bool special = false) {
    return QByteArrayLiteral(R"({"id":")") + id + R"(","username":")" + username +
           R"(","status":"active","deviceLimit":2,"isSpecial":)" + (special ? "true" : "false") + "}";
}
inline ScriptedReply ok(const QByteArray &body) { return ScriptedReply::json(200, body); }
inline ScriptedReply me(const char *id = "u1", const char *username = "demo", bool special = false) {
    return ok(user(id, username, special));
}
inline ScriptedReply login(const char *accessToken, const char *username = "demo") {
    return ok(QByteArrayLiteral(R"({"accessToken":")") + accessToken + R"(","expiresAt":"2027-01-01T00:00:00Z","user":)" +
              user("u1", username) + "}");
}
inline ScriptedReply registered(const char *deviceToken) {
    return ok(QByteArrayLiteral(R"({"deviceToken":")") + deviceToken + R"(","expiresAt":"2027-01-01T00:00:00Z"})");
}
inline ScriptedReply bound() { return ok(R"({"device":{"id":"d1","name":"test-pc"}})"); }
// The HTTP status and the error code are set separately; refused(401, "invalid_credentials") gives
// a 401 whose body carries that code under "error".
inline ScriptedReply refused(int status, const char *code) {
    return ScriptedReply::json(status, QByteArrayLiteral(R"({"error":{"code":")") + code + R"(","message":"no"}})");
}
// Fails while the connection is opened, so the client gets an exception and no HTTP status at all.
inline ScriptedReply unreachable() {
    return ScriptedReply::failingOpen(http::HttpException(http::HttpFailureKind::connectionRefused, QStringLiteral("refused")));
}
// Only the number and the status vary. The view tests rely on the fixed 30 days and the March
// date, so changing them here changes the texts expected there.
inline QByteArray order(const char *number, const char *status) {
    return QByteArrayLiteral(R"({"number":")") + number +
           R"(","planName":"月卡","durationDays":30,"amountMinor":19900,"paymentMethod":3,"status":")" + status +
           R"(","createdAt":"2026-01-01T00:00:00Z","allowedUntilAfter":"2026-03-07T14:05:00Z","id":"o","planId":"p","currency":"RUB"})";
}
// Puts a comma before each entry but the first. An empty list gives {"orders":[]}, which is a
// valid answer for an account without orders.
inline ScriptedReply orders(std::initializer_list<QByteArray> list) {
    QByteArray body = "{\"orders\":[";
    bool first = true;
    for (const QByteArray &entry : list) {
        body += (first ? "" : ",") + entry;
        first = false;
    }
    return ok(body + "]}");
}

} // namespace replies

} // namespace tarvo::testing
