#pragma once

#include "main/last_resort_hooks.hpp"
#include "main/nivra_app.hpp"
#include "main/startup_record.hpp"

#include "base/random/secure_random.hpp"
#include "ui/app_language.hpp"
#include "base/time/system_clock.hpp"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQmlEngine;

namespace tarvo::app {

// The start of the application logic: the last-resort hooks, then the start-up task (diagnostics,
// installed version, "app_started") that mounts the root view.
class AppEntry : public QObject {
public:
    // What the start-up task reads; the defaults are the product's own.
    struct Services {
        std::function<QCoro::Task<std::shared_ptr<platforms::DiagnosticsRuntime>>(Clock &, RandomSource &)>
            startDiagnostics;
        std::function<QString()> readProductVersion;
        // What the root view builds on, over the entry's clock.
        std::function<NivraApp::Services(Clock &)> rootServices;
        // The language the root view starts in instead of the default (development runs only).
        std::optional<ui::AppLanguage> startLanguage;
    };
    // The product's own, over the host program's messenger, for a run with these arguments (the
    // host's, after its program name), with the engine's queue of work after the next frame.
    [[nodiscard]] static Services standardServices(channel::BinaryMessenger &messenger,
                                                   const std::vector<std::string> &arguments,
                                                   const QString &assetFolder,
                                                   std::function<void(std::function<void()>)> afterNextFrame);

    // Lives as a child of the QML engine, which deletes it before the host's channels close.
    AppEntry(QQmlEngine &qml, Services services);
    ~AppEntry() override;

    // Runs the start-up task to its end and answers the mounted root view, or none when it could
    // not be built.
    [[nodiscard]] NivraApp *start();

    [[nodiscard]] const StartupRecord &record() const noexcept { return _record; }

private:
    QCoro::Task<void> _startup();
    void _readInstalledVersion();

    Services _services;
    StartupRecord _record;
    SystemClock _clock;
    SecureRandom _random;
    LastResortHooks *_hooks;
    QPointer<NivraApp> _root;
    bool _finished = false;
};

} // namespace tarvo::app
