#pragma once

#include "app_shell_inputs.hpp"
#include "app_version_scope.hpp"

#include "ui/language_scope.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

namespace tarvo::app {

// Stands in for the application shell until it exists: it keeps its inputs and shows the product
// name, the connection state and the version label in the current language.
class StandInAppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY textsChanged)
    Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY textsChanged)

public:
    StandInAppShell(AppShellInputs inputs, const ui::LanguageScope *languageScope,
                    const AppVersionScope *versionScope, QObject *parent = nullptr);

    [[nodiscard]] const AppShellInputs &inputs() const noexcept { return _inputs; }
    [[nodiscard]] QString productName() const { return QStringLiteral("Tarvo"); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString versionLabel() const { return AppVersionScope::labelOf(_versionScope); }

signals:
    void textsChanged();

private:
    AppShellInputs _inputs;
    QPointer<const ui::LanguageScope> _languageScope;
    QPointer<const AppVersionScope> _versionScope;
};

} // namespace tarvo::app
