/*
 * Brings the application up in a fixed order: hooks and QML modules in the constructor, then
 * diagnostics, the installed version and the root view in the start-up task. start turns that
 * asynchronous task into a blocking call by running events until _finished is set. Failed
 * diagnostics or an unreadable version leave the defaults in _record and start-up goes on, while a
 * root view that cannot be built leaves _root null. _record is shared with the hooks by reference,
 * so what the task fills in reaches later reports.
 */
#include "main/app_entry.hpp"

#include "main/app_diagnostics.hpp"
#include "main/product_version.hpp"
#include "main/screens/screens_module.hpp"
#include "main/start_language.hpp"

#include "features/devices/devices_module.hpp"
#include "features/notifications/notifications_module.hpp"
#include "features/payment/payment_icon_cache.hpp"
#include "features/payment/payment_module.hpp"
#include "features/support/support_module.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/app_exception.hpp"
#include "platforms/package/installed_version.hpp"

#include <QEventLoop>
#include <QLocale>
#include <QQmlEngine>

namespace tarvo::app {

AppEntry::Services AppEntry::standardServices(channel::BinaryMessenger &messenger,
                                              const std::vector<std::string> &arguments, const QString &assetFolder,
                                              std::function<void(std::function<void()>)> afterNextFrame) {
    // The messenger is captured by reference and must outlive the calls of rootServices; the asset
    // folder and the frame queue are held by value.
    return {
        .startDiagnostics = &platforms::DiagnosticsRuntime::initialize,
        .readProductVersion = &platforms::installedProductVersion,
        .rootServices = [&messenger, assetFolder, afterNextFrame = std::move(afterNextFrame)](Clock &clock) {
            return NivraApp::Services::standard(clock, messenger, assetFolder, afterNextFrame);
        },
        .startLanguage = developmentStartLanguage(arguments),
    };
}

// The hooks are installed in the initialiser list, so they are already listening while the modules
// register. They refer to _record, which has to stay declared before _hooks.
AppEntry::AppEntry(QQmlEngine &qml, Services services)
    : QObject(&qml), _services(std::move(services)), _hooks(new LastResortHooks(_record, qml, this)) {
    registerScreensModule(qml);
    registerDevicesModule(qml);
    registerNotificationsModule(qml);
    registerPaymentModule(qml, PaymentIconCache::shared());
    registerSupportModule(qml);
}

AppEntry::~AppEntry() {
    // Left to QObject, the root view would be deleted as a child only after this object's members,
    // among them the clock it was built on, had been destroyed.
    delete _root; // before the hooks and the record it may still report through
    delete _hooks;
}

NivraApp *AppEntry::start() {
    async::spawn(_startup());
    // A task that never had to suspend has finished by now, and waiting for another event could
    // then block for nothing.
    if (!_finished) {
        // The engine shows the root view that the entry names before it returns.
        QEventLoop loop;
        while (!_finished) {
            // Sleeps until events arrive instead of spinning; the flag is checked again after each
            // batch.
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    return _root;
}

QCoro::Task<void> AppEntry::_startup() {
    try {
        _record.runtime = co_await _services.startDiagnostics(_clock, _random);
        // The log belongs to the runtime, so this raw pointer is good for as long as the record
        // holds the runtime.
        _record.log = &_record.runtime->log();
    } catch (...) {
        // There is no log yet, so the warning goes nowhere; the program runs without diagnostics.
        recordAppDiagnostic(_record.log, QStringLiteral("warn"), QStringLiteral("diagnostics_initialize_failed"),
                            std::current_exception());
    }
    // Runs once the log is set, so that a failed read can be logged, and before "app_started",
    // which carries the version and build number.
    _readInstalledVersion();
    const auto &runtime = _record.runtime;
    recordAppDiagnostic(_record.log, QStringLiteral("info"), QStringLiteral("app_started"), std::nullopt,
                        {
                            {QStringLiteral("appVersion"), _record.version},
                            {QStringLiteral("appBuildNumber"), _record.buildNumber},
                            {QStringLiteral("platform"), runtime ? runtime->platform() : QStringLiteral("unknown")},
                            {QStringLiteral("systemVersion"),
                             runtime ? runtime->systemVersion() : QStringLiteral("unknown")},
                        });
    // The toolkit's own formats and texts are those of en-US; the application's texts come from its
    // localisation table in the language the user chose.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    try {
        _root = new NivraApp({_record.version, _record.buildNumber, _record.runtime, _services.startLanguage},
                             _services.rootServices(_clock), this);
    } catch (...) {
        // Set before the exception goes on, or the loop in start would never end. The assignment
        // to _root has not happened, so start answers null.
        _finished = true;
        throw;
    }
    _finished = true;
}

void AppEntry::_readInstalledVersion() {
    try {
        const ProductVersion installed = ProductVersion::parse(_services.readProductVersion());
        if (installed.version.trimmed().isEmpty()) {
            // A label of a bare "v" and an update check without a version help nobody.
            throw StateException(QStringLiteral("the version information names no version"));
        }
        // Both fields are written after the check, so a failed read keeps both defaults. A version
        // without a build number keeps the default build number.
        _record.version = installed.version;
        _record.buildNumber = installed.buildNumber.value_or(_record.buildNumber);
    } catch (...) {
        recordAppDiagnostic(_record.log, QStringLiteral("warn"), QStringLiteral("app_version_read_failed"),
                            std::current_exception());
    }
}

} // namespace tarvo::app
