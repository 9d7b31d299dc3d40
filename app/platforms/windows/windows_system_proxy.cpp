/*
 * Points the user's Windows proxy settings at the local core and later puts the earlier values
 * back. A snapshot of the old values goes into a separate recovery key before the client changes
 * anything, and each value the client writes is recorded there too as its expected value.
 * Restoring compares live values with the expected ones, so changes made by others in the meantime
 * survive. The recovery key outlives the process, which lets a later run finish a restore that
 * never happened. The calls belong in this order: captureAndPersist, enableLocalHttpProxy, then
 * restore, with recoverIfNeeded at a later start.
 */
#include "platforms/windows/windows_system_proxy.hpp"

#include "base/errors/connection_exception.hpp"
#include "platforms/network/ip_address.hpp"

#include <QTcpSocket>
#include <QUrl>

#include <QCoro/QCoroAbstractSocket>

#include <array>

namespace tarvo::platforms {
namespace {

const QString kSettings = QString::fromLatin1(kInternetSettingsKey);
const QString kRecovery = QString::fromLatin1(kProxyRecoveryKey);
const QString kDword = QStringLiteral("REG_DWORD");
const QString kText = QStringLiteral("REG_SZ");
// The arrays of snapshot fields in captureAndPersist, restore and recoverIfNeeded are matched to
// these names by index, so all of them must keep this order.
constexpr std::array<const char *, 3> kSavedValues = {"ProxyEnable", "ProxyServer", "ProxyOverride"};

// Accepts the number in decimal or hexadecimal text; a missing value or other text counts as off.
bool isEnabled(const std::optional<WindowsRegistryValue> &value) {
    if (!value) {
        return false;
    }
    const QString data = value->data.trimmed().toLower();
    return data == u"1" || data == u"0x1";
}

bool isEnterpriseEntry(const QString &entry) {
    QString target = entry.mid(entry.lastIndexOf(QLatin1Char('=')) + 1).trimmed();
    if (target.isEmpty()) {
        return false;
    }
    // Without a scheme, QUrl would take the text before the colon for one instead of for the host.
    if (!target.contains(QStringLiteral("://"))) {
        target.prepend(QStringLiteral("http://"));
    }
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return true;
    }
    const QString host = url.host().toLower();
    return host != u"localhost" && !isLoopbackAddress(host);
}

QString localProxyServer(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

} // namespace

// A configuration script address is enough by itself, even with ProxyEnable off. Otherwise the
// proxy must be on and at least one entry must lead beyond this machine; a missing ProxyServer
// yields a single empty entry, which does not count.
bool WindowsProxySnapshot::preserveEnterpriseProxy() const {
    if (autoConfigUrl && !autoConfigUrl->trimmed().isEmpty()) {
        return true;
    }
    if (!isEnabled(proxyEnable)) {
        return false;
    }
    const QStringList entries = (proxyServer ? proxyServer->data : QString()).split(QLatin1Char(';'));
    return std::any_of(entries.begin(), entries.end(), isEnterpriseEntry);
}

WindowsSystemProxy::WindowsSystemProxy(RegistryAccess &registry, ProxyNotifier proxyNotifier, Clock &clock,
                                       quint16 coreMixedPort)
    : _registry(registry), _proxyNotifier(std::move(proxyNotifier)), _clock(clock), _coreMixedPort(coreMixedPort) {}

QCoro::Task<std::optional<WindowsRegistryValue>> WindowsSystemProxy::setting(const char *name) {
    return _registry.read(kSettings, QString::fromLatin1(name));
}

QCoro::Task<std::optional<WindowsRegistryValue>> WindowsSystemProxy::recovery(QString name) {
    return _registry.read(kRecovery, std::move(name));
}

QCoro::Task<void> WindowsSystemProxy::persist(QString name, QString type, QString data) {
    return _registry.write(kRecovery, std::move(name), WindowsRegistryValue{std::move(type), std::move(data)});
}

// The values are read one after another, so a program writing at the same time can leave a mix of
// old and new. The script address serves only the enterprise check; it is neither persisted nor
// restored.
QCoro::Task<WindowsProxySnapshot> WindowsSystemProxy::capture() {
    WindowsProxySnapshot snapshot;
    auto readingEnable = setting("ProxyEnable");
    std::optional<WindowsRegistryValue> proxyEnable = co_await readingEnable;
    snapshot.proxyEnable = std::move(proxyEnable);
    auto readingServer = setting("ProxyServer");
    std::optional<WindowsRegistryValue> proxyServer = co_await readingServer;
    snapshot.proxyServer = std::move(proxyServer);
    auto readingOverride = setting("ProxyOverride");
    std::optional<WindowsRegistryValue> proxyOverride = co_await readingOverride;
    snapshot.proxyOverride = std::move(proxyOverride);
    auto readingAutoConfig = setting("AutoConfigURL");
    const std::optional<WindowsRegistryValue> autoConfig = co_await readingAutoConfig;
    if (autoConfig) {
        snapshot.autoConfigUrl = autoConfig->data;
    }
    co_return snapshot;
}

// co_await is not allowed inside a catch block, so the failure is kept and judged afterwards. It
// is rethrown only if Active can still be read, because recoverIfNeeded ignores a key without that
// mark.
QCoro::Task<void> WindowsSystemProxy::clearRecoverySnapshot() {
    std::exception_ptr failure;
    try {
        auto deleting = _registry.removeKey(kRecovery);
        co_await deleting;
    } catch (const AppException &) {
        failure = std::current_exception();
    }
    // A key that is gone already (or was never there) is what the delete wanted.
    auto activeRead = recovery(QStringLiteral("Active"));
    if (failure && (co_await activeRead)) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<WindowsProxySnapshot> WindowsSystemProxy::captureAndPersist() {
    const WindowsProxySnapshot snapshot = co_await capture();
    // Drops leftovers of an earlier run, such as Expected values, which restore would otherwise
    // take for changes of this run.
    co_await clearRecoverySnapshot();
    const std::array<const std::optional<WindowsRegistryValue> *, 3> saved = {
        &snapshot.proxyEnable, &snapshot.proxyServer, &snapshot.proxyOverride};
    for (std::size_t index = 0; index < kSavedValues.size(); ++index) {
        const QString name = QString::fromLatin1(kSavedValues[index]);
        const std::optional<WindowsRegistryValue> &value = *saved[index];
        // A 0 records that the value did not exist, so restoring deletes it instead of writing an
        // empty one.
        auto savingPresence = persist(name + QStringLiteral("Present"), kDword, value ? QStringLiteral("1") : QStringLiteral("0"));
        co_await savingPresence;
        if (value) {
            auto savingType = persist(name + QStringLiteral("Type"), kText, value->type);
            co_await savingType;
            auto savingValue = persist(name + QStringLiteral("Value"), kText, value->data);
            co_await savingValue;
        }
    }
    // Tells restore that Expected values are kept for this snapshot and must be compared.
    auto savingTracked = persist(QStringLiteral("Tracked"), kDword, QStringLiteral("1"));
    co_await savingTracked;
    // Written last: if the client dies earlier, recoverIfNeeded finds no Active mark and does not
    // act on a half-written snapshot.
    auto savingActive = persist(QStringLiteral("Active"), kDword, QStringLiteral("1"));
    co_await savingActive;
    co_return snapshot;
}

// The expected value is recorded before the live one changes. In the reverse order, an
// interruption in between would leave a changed setting without a record, and restore would skip
// it as never changed by the client.
QCoro::Task<void> WindowsSystemProxy::setOwned(QString name, QString type, QString data) {
    auto savingExpected = persist(QStringLiteral("Expected") + name, type, data);
    co_await savingExpected;
    auto writing = _registry.write(kSettings, name, WindowsRegistryValue{type, data});
    co_await writing;
}

// Keeps the user's bypass entries, without blanks and repeats, and adds the local one:
// "intranet;;intranet" becomes "intranet;<local>". The settings are then read back, and anything
// but the wanted result is thrown as advice. The values already written are not rolled back here.
QCoro::Task<void> WindowsSystemProxy::enableLocalHttpProxy(int mixedPort) {
    auto reading = setting("ProxyOverride");
    const std::optional<WindowsRegistryValue> currentOverride = co_await reading;
    QStringList bypass;
    for (const QString &entry : (currentOverride ? currentOverride->data : QString()).split(QLatin1Char(';'))) {
        if (!entry.isEmpty() && !bypass.contains(entry)) {
            bypass.append(entry);
        }
    }
    if (!bypass.contains(QStringLiteral("<local>"))) {
        bypass.append(QStringLiteral("<local>"));
    }
    const QString wanted = localProxyServer(mixedPort);
    auto settingServer = setOwned(QStringLiteral("ProxyServer"), kText, wanted);
    co_await settingServer;
    auto settingOverride = setOwned(QStringLiteral("ProxyOverride"), kText, bypass.join(QLatin1Char(';')));
    co_await settingOverride;
    // Switched on last, so the proxy is not enabled while ProxyServer still names the previous
    // one.
    auto settingEnable = setOwned(QStringLiteral("ProxyEnable"), kDword, QStringLiteral("1"));
    co_await settingEnable;
    co_await _proxyNotifier();
    // Leaves other programs time to react to the notification, so that the read below also sees a
    // setting they have overwritten.
    auto settling = sleep(_clock, std::chrono::milliseconds(250));
    co_await settling;
    const WindowsProxySnapshot fresh = co_await capture();
    const QString server = fresh.proxyServer ? fresh.proxyServer->data : QString();
    if (isEnabled(fresh.proxyEnable) && server.trimmed() == wanted) {
        co_return;
    }
    if (fresh.preserveEnterpriseProxy()) {
        throw ConnectionAdvice(ConnectionAction::companyProxy);
    }
    // The server is right, so the proxy must have been switched off again, or the check above
    // would have returned.
    if (server == wanted) {
        throw ConnectionAdvice(ConnectionAction::checkProxySettings);
    }
    throw ConnectionAdvice(isEnabled(fresh.proxyEnable) ? ConnectionAction::releaseSystemProxy
                                                        : ConnectionAction::checkProxySettings);
}

// Goes through setOwned so that the expected ProxyEnable becomes 0 as well; otherwise restore
// would take the client's own change for somebody else's. The server and bypass list stay as they
// are.
QCoro::Task<void> WindowsSystemProxy::disable() {
    auto settingEnable = setOwned(QStringLiteral("ProxyEnable"), kDword, QStringLiteral("0"));
    co_await settingEnable;
    co_await _proxyNotifier();
}

// Without a saved value the setting did not exist before, so it is deleted.
QCoro::Task<void> WindowsSystemProxy::restoreValue(QString name, std::optional<WindowsRegistryValue> saved) {
    if (saved) {
        auto writing = _registry.write(kSettings, name, *saved);
        co_await writing;
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto deleting = _registry.remove(kSettings, name);
        co_await deleting;
    } catch (const AppException &) {
        failure = std::current_exception();
    }
    // A value that no longer exists is what the delete wanted.
    auto stillThere = _registry.read(kSettings, name);
    if (failure && (co_await stillThere)) {
        std::rethrow_exception(failure);
    }
}

// With tracking, the client's ownership is checked first for the proxy as a whole, then for each
// value. Without the Tracked mark, all three saved values are put back unconditionally.
QCoro::Task<void> WindowsSystemProxy::restore(WindowsProxySnapshot snapshot) {
    auto trackedRead = recovery(QStringLiteral("Tracked"));
    const bool tracked = isEnabled(co_await trackedRead);
    if (tracked) {
        auto readingExpectedServer = recovery(QStringLiteral("ExpectedProxyServer"));
        const std::optional<WindowsRegistryValue> expectedServer = co_await readingExpectedServer;
        if (expectedServer) {
            auto readingServer = setting("ProxyServer");
            const std::optional<WindowsRegistryValue> server = co_await readingServer;
            auto readingEnable = setting("ProxyEnable");
            const std::optional<WindowsRegistryValue> enable = co_await readingEnable;
            if ((!server || server->data != expectedServer->data) && isEnabled(enable)) {
                // Another program owns the proxy now: leave its settings alone.
                co_await clearRecoverySnapshot();
                co_return;
            }
        }
    }
    const std::array<std::optional<WindowsRegistryValue>, 3> saved = {snapshot.proxyEnable, snapshot.proxyServer,
                                                                      snapshot.proxyOverride};
    for (std::size_t index = 0; index < kSavedValues.size(); ++index) {
        const QString name = QString::fromLatin1(kSavedValues[index]);
        if (tracked) {
            auto readingExpected = recovery(QStringLiteral("Expected") + name);
            const std::optional<WindowsRegistryValue> expected = co_await readingExpected;
            if (!expected) {
                continue; // the client never changed this value
            }
            auto readingLive = _registry.read(kSettings, name);
            const std::optional<WindowsRegistryValue> live = co_await readingLive;
            // setOwned gives the live and the expected value the same type and data, so a setting
            // nobody touched compares equal.
            if (!live || *live != *expected) {
                continue; // somebody changed it since
            }
        }
        auto restoring = restoreValue(name, saved[index]);
        co_await restoring;
    }
    co_await _proxyNotifier();
    // Cleared only after the values are back: if a step above throws, the snapshot remains for
    // recoverIfNeeded.
    co_await clearRecoverySnapshot();
}

// Tries a loopback connection for up to 300 ms. Whatever accepts on that port counts as the core.
QCoro::Task<bool> WindowsSystemProxy::coreStillListening() {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), _coreMixedPort);
    auto connecting = qCoro(socket).waitForConnected(std::chrono::milliseconds(300));
    const bool connected = co_await connecting;
    socket.abort();
    co_return connected;
}

QCoro::Task<bool> WindowsSystemProxy::recoverIfNeeded() {
    auto activeRead = recovery(QStringLiteral("Active"));
    if (!isEnabled(co_await activeRead)) {
        co_return false;
    }
    auto guardedRead = recovery(QStringLiteral("GuardedCore"));
    // The port is tried only when GuardedCore is not set. Returning here leaves the snapshot in
    // place for a later call.
    if (!isEnabled(co_await guardedRead) && co_await coreStillListening()) {
        co_return false; // a core of an earlier run may still serve the system proxy
    }
    WindowsProxySnapshot snapshot;
    const std::array<std::optional<WindowsRegistryValue> *, 3> saved = {&snapshot.proxyEnable, &snapshot.proxyServer,
                                                                       &snapshot.proxyOverride};
    for (std::size_t index = 0; index < kSavedValues.size(); ++index) {
        const QString name = QString::fromLatin1(kSavedValues[index]);
        auto presentRead = recovery(name + QStringLiteral("Present"));
        // The field stays empty, which restore treats as a value that did not exist before.
        if (!isEnabled(co_await presentRead)) {
            continue;
        }
        auto readingType = recovery(name + QStringLiteral("Type"));
        const std::optional<WindowsRegistryValue> type = co_await readingType;
        auto readingValue = recovery(name + QStringLiteral("Value"));
        const std::optional<WindowsRegistryValue> value = co_await readingValue;
        if (!type || !value) {
            // Thrown before any setting is changed, for example when ProxyServerPresent is 1 but
            // ProxyServerValue is missing.
            throw StateException(QStringLiteral("the proxy recovery snapshot is incomplete: %1").arg(name));
        }
        *saved[index] = WindowsRegistryValue{type->data, value->data};
    }
    auto restoring = restore(std::move(snapshot));
    co_await restoring;
    co_return true;
}

// Has to follow captureAndPersist, which deletes the whole recovery key and this mark with it.
QCoro::Task<void> WindowsSystemProxy::recordGuardedCore() {
    return persist(QStringLiteral("GuardedCore"), kDword, QStringLiteral("1"));
}

} // namespace tarvo::platforms
