#pragma once

#include "services/control/control_api_client.hpp"
#include "services/control/control_session.hpp"
#include "services/diagnostics/diagnostics_runtime.hpp"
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
    std::optional<control::ControlSession> session; // none while signed out
    ShowAuth showAuth;
    bool gateIdle = false;
};

// Called by the gate at every rebuild with its current session (none while signed out or
// restoring), its sign-in prompt and whether it is idle. The shell is made at the first call and
// kept: later calls hand the same shell new inputs and return it. The gate owns the result.
using AppShellBuilder = std::function<QObject *(std::optional<control::ControlSession> session, ShowAuth showAuth,
                                                bool gateIdle, QObject *parent)>;

// A text of the interface by its key, in the language of the view that made the lookup.
using TextLookup = std::function<QString(const QString &key)>;

} // namespace tarvo::app
