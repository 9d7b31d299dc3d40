#pragma once

#include "control/control_api_client.hpp"
#include "diagnostics/diagnostics_runtime.hpp"
#include "ui/app_language.hpp"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::app {

// The sign-in gate's request to show sign-in: `connect` when a connection should follow it, and the
// node to connect to.
using ShowAuth = std::function<void(bool connect, std::optional<QString> nodeId)>;

// What the root view and the sign-in gate hand the application shell at each of the gate's
// rebuilds, in the order the shell reads them.
struct AppShellInputs {
    std::function<void(ui::AppLanguage)> onLanguageChanged;
    QString version;
    std::int64_t buildNumber = 0;
    std::shared_ptr<platforms::DiagnosticsRuntime> runtime;
    std::shared_ptr<control::ControlApiClient> controlClient;
    QString controlBaseUrl;
    ShowAuth showAuth;
    bool gateIdle = false;
};

// Builds the shell for the gate's current state; the gate owns the result.
using AppShellBuilder = std::function<QObject *(ShowAuth showAuth, bool gateIdle, QObject *parent)>;

// The text lookup the gate's pages use: the current language's text of a key.
using TextLookup = std::function<QString(const QString &key)>;

} // namespace tarvo::app
