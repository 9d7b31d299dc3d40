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

QCoro::Task<void> ScriptedConnectionBackend::_play(QString name) {
    if (holds.contains(name)) {
        const auto held = holds.value(name).future();
        co_await held;
    }
    auto &scripted = failures[name];
    if (!scripted.isEmpty()) {
        std::rethrow_exception(scripted.takeFirst());
    }
}

QCoro::Task<connection::ConnectionPreparation>
ScriptedConnectionBackend::prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile,
                                   connection::ConnectionRouteMode routeMode,
                                   connection::ConnectionTrafficMode trafficMode) {
    auto playing = _play(QStringLiteral("prepare"));
    co_await playing;
    const QString log = QStringLiteral("/logs/") + profile.host() + QStringLiteral(".log");
    co_return connection::ConnectionPreparation(QStringLiteral("/run/core.json"), QStringLiteral("/core/sing-box"), log,
                                                20'000, 20'001, std::move(profile), routeMode, trafficMode,
                                                std::nullopt, std::move(clientCountryCode));
}

QCoro::Task<void> ScriptedConnectionBackend::startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) {
    calls.append(QStringLiteral("start:") + preparation.profile().host());
    handed.push_back(preparation);
    try {
        auto playing = _play(QStringLiteral("start"));
        co_await playing;
    } catch (...) {
        running = false;
        active.reset();
        throw;
    }
    running = !std::exchange(coreDiesAtTheEnd, false);
    active = running ? std::optional(std::move(preparation)) : std::nullopt;
}

QCoro::Task<bool> ScriptedConnectionBackend::synchronizeStatus() { co_return running; }

QCoro::Task<void> ScriptedConnectionBackend::switchNode(connection::ConnectionPreparation current,
                                                        connection::ConnectionPreparation next) {
    calls.append(QStringLiteral("switch:") + next.profile().host());
    handed.push_back(current);
    handed.push_back(next);
    try {
        auto playing = _play(QStringLiteral("switch"));
        co_await playing;
    } catch (...) {
        running = switchRollsBack;
        active = switchRollsBack ? std::optional(std::move(current)) : std::nullopt;
        throw;
    }
    running = !std::exchange(coreDiesAtTheEnd, false);
    active = running ? std::optional(std::move(next)) : std::nullopt;
}

QCoro::Task<void> ScriptedConnectionBackend::updateRouteMode(connection::ConnectionRouteMode routeMode) {
    calls.append(QStringLiteral("route:") + connection::routeModeName(routeMode));
    auto playing = _play(QStringLiteral("route"));
    co_await playing;
}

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
        active.reset();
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
        .exitRegionLookup = {},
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
