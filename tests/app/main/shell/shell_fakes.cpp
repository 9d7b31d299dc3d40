#include "shell_fakes.hpp"

#include "errors/app_exception.hpp"
#include "secure_store/secure_store.hpp"

namespace tarvo::testing {

using connection::ConnectionState;

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    if (failingReads.contains(key) || failingReads.contains(QStringLiteral("*"))) {
        throw StateException(QStringLiteral("the store cannot be read"));
    }
    co_return records.contains(key) ? std::optional(records.value(key)) : std::nullopt;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
    if (failWrites) {
        throw StateException(QStringLiteral("the store cannot be written"));
    }
    records.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    records.remove(key);
    co_return;
}

ScriptedConnectionBackend::~ScriptedConnectionBackend() = default;

QCoro::Task<bool> ScriptedConnectionBackend::recoverStaleTrafficCapture() {
    ++_log->recoveries;
    if (failRecovery) {
        throw StateException(QStringLiteral("the proxy settings cannot be restored"));
    }
    co_return false;
}

QCoro::Task<connection::ConnectionPreparation>
ScriptedConnectionBackend::prepare(std::optional<QString>, node::NodeProfile, connection::ConnectionRouteMode,
                                   connection::ConnectionTrafficMode) {
    throw StateException(QStringLiteral("no connection is scripted"));
    co_return std::optional<connection::ConnectionPreparation>().value();
}

QCoro::Task<void> ScriptedConnectionBackend::startAndApplyTrafficCapture(connection::ConnectionPreparation) {
    running = true;
    co_return;
}

QCoro::Task<bool> ScriptedConnectionBackend::synchronizeStatus() { co_return running; }

QCoro::Task<void> ScriptedConnectionBackend::switchNode(connection::ConnectionPreparation,
                                                        connection::ConnectionPreparation) {
    co_return;
}

QCoro::Task<void> ScriptedConnectionBackend::updateRouteMode(connection::ConnectionRouteMode) { co_return; }

QCoro::Task<void> ScriptedConnectionBackend::clearNativeLeaseGuard() {
    ++_log->leaseGuardClears;
    co_return;
}

QCoro::Task<void> ScriptedConnectionBackend::stop() {
    ++_log->stops;
    if (heldStop) {
        const auto waiting = heldStop->future();
        co_await waiting;
    }
    // Touches the backend after the wait: a backend freed meanwhile is a use after free.
    ++_log->stopsEnded;
    switch (std::exchange(nextStop, StopOutcome::stops)) {
    case StopOutcome::stops:
        running = false;
        _status.send(ConnectionState::disconnecting);
        _status.send(ConnectionState::disconnected);
        break;
    case StopOutcome::failsWithCoreGone:
        running = false;
        throw StateException(QStringLiteral("the proxy settings cannot be restored"));
    case StopOutcome::failsWithCoreLeft:
        throw StateException(QStringLiteral("the proxy settings cannot be restored"));
    }
}

QCoro::Task<void> FakeTrayBridge::notifyConnectionState(QString name) {
    states.append(name);
    if (failNotices) {
        throw StateException(QStringLiteral("the tray does not know \"setConnectionState\""));
    }
    co_return;
}

QCoro::Task<void> FakeTrayBridge::notifyLanguage(QString name) {
    languages.append(name);
    if (failNotices) {
        throw StateException(QStringLiteral("the tray does not know \"setLanguage\""));
    }
    co_return;
}

app::AppShellServices ShellFakes::services() {
    return {
        .clock = &clock,
        .random = &random,
        .secureStore = store,
        .createEngine =
            [this] {
                auto scripted = std::make_unique<ScriptedConnectionBackend>(engineLog);
                backend = scripted.get();
                auto made = std::make_shared<platforms::ConnectionEngine>(std::move(scripted));
                engine = made;
                return made;
            },
        .nodeProbe = nullptr,
        .trayBridge = tray,
        .coreManager = nullptr,
        .createUpdateService = {},
        .createUpdateInstaller = {},
        .updatePlatform = QStringLiteral("windows"),
        .confirmUpdateHealth = [this]() -> QCoro::Task<void> {
            ++healthConfirmations;
            if (heldHealth) {
                const auto confirmed = heldHealth->future();
                co_await confirmed;
            }
        },
        .wasUpdateRolledBack = [this] { return rolledBack; },
        .lifecycle = &lifecycle,
        .runLanguage = std::nullopt,
        .notices = &notices,
        .afterNextFrame = {},
    };
}

namespace {

class OfflineHttpClient final : public http::HttpClient {
public:
    [[nodiscard]] QCoro::Task<std::unique_ptr<http::HttpResponseStream>>
    open(http::HttpRequest, std::optional<async::CancellationToken>) override {
        throw http::HttpException(http::HttpFailureKind::connectionRefused, QStringLiteral("nothing listens"));
        co_return std::unique_ptr<http::HttpResponseStream>();
    }
    void close() override {}
};

} // namespace

std::unique_ptr<http::HttpClient> OfflineHttpClients::create() { return std::make_unique<OfflineHttpClient>(); }

std::vector<app::NodeListEntry> directoryOf(std::initializer_list<const char *> names) {
    std::vector<app::NodeListEntry> entries;
    for (const char *name : names) {
        const QString id = QStringLiteral("n%1").arg(entries.size() + 1);
        entries.push_back({{id, QString::fromUtf8(name), QStringLiteral("vless"), std::nullopt}, std::nullopt});
    }
    return entries;
}

} // namespace tarvo::testing
