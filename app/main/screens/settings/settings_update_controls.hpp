#pragma once

#include "main/app_version_scope.hpp"
#include "domain/update/client_update_models.hpp"
#include "ui/page_navigator.hpp"
#include "ui/screen_controller.hpp"

#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::app {

// The whole-number percentage of a download fraction, halves rounded up (0.995 reads 100).
[[nodiscard]] int downloadPercent(double fraction);

// The account screen's update controls: the update row (or the version row where the client does
// not update itself), the version line, the release panel of the update on display and its
// install controls following the shell's download progress. The check and the installation run
// through the shell's callbacks; each has a flag that makes a second start while it runs do
// nothing, and both drop what they learn once the screen is gone.
class SettingsUpdateControls : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsUpdateControlsController)
    QML_UNCREATABLE("Part of the account screen.")
    Q_PROPERTY(bool supported READ supported NOTIFY changed)
    Q_PROPERTY(QString rowLabel READ rowLabel NOTIFY changed)
    Q_PROPERTY(QString rowVersion READ rowVersion NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool rowChevron READ rowChevron NOTIFY changed)
    Q_PROPERTY(bool rowEnabled READ rowEnabled NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    Q_PROPERTY(bool versionLineSuccess READ versionLineSuccess NOTIFY changed)
    Q_PROPERTY(bool hintShown READ hintShown NOTIFY changed)
    Q_PROPERTY(QString hintText READ hintText NOTIFY changed)
    Q_PROPERTY(bool releasePanelShown READ releasePanelShown NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString installText READ installText NOTIFY changed)
    Q_PROPERTY(bool installEnabled READ installEnabled NOTIFY changed)
    Q_PROPERTY(bool progressIndeterminate READ progressIndeterminate NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString cancelText READ cancelText NOTIFY changed)

public:
    using CheckResult = std::shared_ptr<const update::ClientUpdateCheckResult>;

    struct Services {
        const ui::LanguageScope *language = nullptr;
        const AppVersionScope *version = nullptr;
        // Whose top page decides whether the install button is scrolled into view.
        const ui::PageNavigator *navigator = nullptr;
        // Runs work once the window has drawn its next frame; none: on a later turn of the loop.
        std::function<void(std::function<void()>)> afterNextFrame;
    };

    // What the shell hands in with every rebuild.
    struct Inputs {
        QString version;
        std::int64_t buildNumber = 0;
        std::function<QCoro::Task<std::optional<update::ClientUpdateCheckResult>>()> onCheckForUpdate;
        std::function<QCoro::Task<void>(update::ClientUpdateCheckResult)> onDownloadAndInstallUpdate;
        std::function<void()> onCancelUpdate;
        std::optional<update::UpdateDownloadProgress> updateProgress;
        // The shell's update on display; a different object than before replaces the screen's.
        CheckResult availableUpdate;
    };

    SettingsUpdateControls(Services services, Inputs inputs, QObject *parent = nullptr);

    void setInputs(Inputs inputs);
    // The member name of the language the release notes are read in.
    void setNotesLanguage(QString languageName);

    [[nodiscard]] bool supported() const { return AppVersionScope::supportsUpdatesOf(_services.version); }
    [[nodiscard]] QString rowLabel() const;
    [[nodiscard]] QString rowVersion() const { return QStringLiteral("v") + _inputs.version; }
    [[nodiscard]] bool checking() const { return _checkingUpdate; }
    [[nodiscard]] bool rowChevron() const { return !_checkingUpdate && static_cast<bool>(_inputs.onCheckForUpdate); }
    [[nodiscard]] bool rowEnabled() const { return rowChevron(); }
    [[nodiscard]] QString versionLine() const;
    [[nodiscard]] bool versionLineSuccess() const { return supported() && _updateMessageSuccess; }
    [[nodiscard]] bool hintShown() const;
    [[nodiscard]] QString hintText() const { return t(QStringLiteral("update_not_configured")); }
    [[nodiscard]] bool releasePanelShown() const { return _shownUpdate() != nullptr; }
    [[nodiscard]] QString notes() const;
    [[nodiscard]] bool busy() const { return _installingUpdate || _inputs.updateProgress.has_value(); }
    [[nodiscard]] QString installText() const;
    [[nodiscard]] bool installEnabled() const { return !busy() && static_cast<bool>(_inputs.onDownloadAndInstallUpdate); }
    [[nodiscard]] bool progressIndeterminate() const { return !_fraction().has_value(); }
    [[nodiscard]] double progressValue() const { return _fraction().value_or(0); }
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] QString cancelText() const { return t(QStringLiteral("cancel")); }

    // The update on display, whether or not this platform shows it.
    [[nodiscard]] const CheckResult &availableUpdate() const { return _availableUpdate; }
    [[nodiscard]] const std::optional<QString> &updateMessage() const { return _updateMessage; }
    [[nodiscard]] bool installing() const { return _installingUpdate; }

    // The forced check; also what the shell runs for the notification action "update". Completes
    // when the check and what follows it are done; a check while one runs does nothing.
    [[nodiscard]] QCoro::Task<void> checkForUpdate();
    [[nodiscard]] QCoro::Task<void> installUpdate();

    Q_INVOKABLE void check();
    Q_INVOKABLE void install();
    Q_INVOKABLE void cancel();

signals:
    // Scroll the install button into view at the end edge.
    void revealInstallButton();

private:
    [[nodiscard]] const update::ClientUpdateCheckResult *_shownUpdate() const;
    [[nodiscard]] std::optional<double> _fraction() const;
    void _setMessage(std::optional<QString> message, bool success);
    void _revealAfterNextFrame();

    Services _services;
    Inputs _inputs;
    QString _notesLanguage = QStringLiteral("english");
    CheckResult _availableUpdate;
    bool _checkingUpdate = false;
    bool _installingUpdate = false;
    // Stored as finished text: it stays in the language it was made in.
    std::optional<QString> _updateMessage;
    bool _updateMessageSuccess = false;
};

} // namespace tarvo::app
