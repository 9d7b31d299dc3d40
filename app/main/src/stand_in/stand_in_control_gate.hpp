#pragma once

#include "app_shell_inputs.hpp"

#include "diagnostics/app_diagnostic_log.hpp"

#include <QObject>
#include <QPointer>

#include <memory>

namespace tarvo::app {

// Stands in for the sign-in gate until it exists: it has no session to restore and no sign-in
// page, so it is idle at once and shows the shell it builds.
class StandInControlGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *page READ page CONSTANT)

public:
    struct Inputs {
        std::shared_ptr<control::ControlApiClient> controlClient;
        TextLookup text;
        diagnostics::AppDiagnosticLog *log = nullptr;
        AppShellBuilder buildShell;
    };

    explicit StandInControlGate(Inputs inputs, QObject *parent = nullptr);

    [[nodiscard]] QObject *page() const { return _shell; }

private:
    Inputs _inputs;
    QPointer<QObject> _shell;
};

} // namespace tarvo::app
