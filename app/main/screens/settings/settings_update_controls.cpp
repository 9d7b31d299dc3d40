/*
 * Drives the update row, the version line and the release panel through two coroutines, one that
 * checks for an update and one that installs it. Both run callbacks from the inputs, set a running
 * flag and a message, and emit changed so that the view reads the getters again. The update on
 * display comes either from the inputs or from a check made here, and the later of the two wins.
 * After each wait the coroutines test a QPointer before they touch a member, since the object may
 * be gone by then.
 */
#include "main/screens/settings/settings_update_controls.hpp"

#include "base/async/spawn.hpp"

#include <QPointer>

#include <cmath>

namespace tarvo::app {

// Adding 0.5 before the floor rounds to the nearest whole number: 0.374 gives 37.9 and so 37,
// 0.375 gives 38.
int downloadPercent(double fraction) { return static_cast<int>(std::floor(fraction * 100.0 + 0.5)); }

// The update on display is read from _inputs, not from the parameter, which has already been moved
// from; this relies on _inputs being declared before _availableUpdate.
SettingsUpdateControls::SettingsUpdateControls(Services services, Inputs inputs, QObject *parent)
    : ui::ScreenController(services.language, parent), _services(std::move(services)), _inputs(std::move(inputs)),
      _availableUpdate(_inputs.availableUpdate) {
    // supported() depends on the version scope, so a change there has to refresh the getters as
    // well.
    if (_services.version != nullptr) {
        connect(_services.version, &AppVersionScope::changed, this, &SettingsUpdateControls::changed);
    }
}

void SettingsUpdateControls::setInputs(Inputs inputs) {
    // Compares with the previous inputs, not with the update on display: a result found by a check
    // here survives a rebuild that brings the same object. It must run before the move below
    // overwrites the old inputs.
    if (inputs.availableUpdate != _inputs.availableUpdate) {
        _availableUpdate = inputs.availableUpdate;
    }
    _inputs = std::move(inputs);
    emit changed();
}

void SettingsUpdateControls::setNotesLanguage(QString languageName) {
    _notesLanguage = std::move(languageName);
    emit changed();
}

// Where updates are not supported the update is still kept, but the getters that go through here
// act as if there were none.
const update::ClientUpdateCheckResult *SettingsUpdateControls::_shownUpdate() const {
    return supported() ? _availableUpdate.get() : nullptr;
}

// Empty both without a download and when the progress has no known fraction; the progress bar is
// then indeterminate.
std::optional<double> SettingsUpdateControls::_fraction() const {
    return _inputs.updateProgress ? _inputs.updateProgress->fraction() : std::nullopt;
}

QString SettingsUpdateControls::rowLabel() const {
    if (!supported()) {
        return t(QStringLiteral("current_version"));
    }
    return t(_checkingUpdate ? QStringLiteral("update_checking") : QStringLiteral("update_check"));
}

// Joins at most two parts. A shown update that has a version takes precedence over the message,
// and the build number comes last in every case.
QString SettingsUpdateControls::versionLine() const {
    QStringList parts;
    if (supported()) {
        const auto *shown = _shownUpdate();
        if (shown != nullptr && shown->version) {
            parts.append(text().tf(QStringLiteral("update_available_version"),
                                   {{QStringLiteral("version"), *shown->version}}));
        } else if (_updateMessage) {
            parts.append(*_updateMessage);
        }
    }
    parts.append(text().tf(QStringLiteral("update_build"), {{QStringLiteral("build"), QString::number(_inputs.buildNumber)}}));
    return ui::joinedWithDots(parts);
}

bool SettingsUpdateControls::hintShown() const {
    return supported() && !_inputs.onCheckForUpdate && !_updateMessage;
}

QString SettingsUpdateControls::notes() const {
    const auto *shown = _shownUpdate();
    const QString notes = shown != nullptr ? shown->notesFor(_notesLanguage) : QString();
    return notes.isEmpty() ? t(QStringLiteral("update_no_notes")) : notes;
}

QString SettingsUpdateControls::installText() const {
    return t(busy() ? QStringLiteral("update_downloading") : QStringLiteral("update_download_install"));
}

QString SettingsUpdateControls::progressText() const {
    const auto fraction = _fraction();
    return fraction ? QString::number(downloadPercent(*fraction)) + QLatin1Char('%') : t(QStringLiteral("update_downloading"));
}

void SettingsUpdateControls::_setMessage(std::optional<QString> message, bool success) {
    _updateMessage = std::move(message);
    _updateMessageSuccess = success;
}

void SettingsUpdateControls::check() { async::spawn(checkForUpdate()); }

void SettingsUpdateControls::install() { async::spawn(installUpdate()); }

// Only passes the request on; the installing flag stays set until the installation task itself
// ends.
void SettingsUpdateControls::cancel() {
    if (_inputs.onCancelUpdate) {
        async::invokeReportingErrors(_inputs.onCancelUpdate);
    }
}

QCoro::Task<void> SettingsUpdateControls::checkForUpdate() {
    if (!_inputs.onCheckForUpdate || _checkingUpdate) {
        co_return;
    }
    const QPointer<SettingsUpdateControls> self(this);
    _checkingUpdate = true;
    _updateMessage.reset();
    emit changed();
    // A copy, because setInputs may replace _inputs during the wait, and a coroutine lambda needs
    // its captures alive until it finishes.
    const auto onCheckForUpdate = _inputs.onCheckForUpdate;
    try {
        auto checking = onCheckForUpdate();
        const std::optional<update::ClientUpdateCheckResult> result = co_await checking;
        if (!self) {
            co_return;
        }
        if (!result) {
            // The shell has no update service.
            _availableUpdate.reset();
            _setMessage(t(QStringLiteral("update_not_configured")), false);
        } else if (!result->updateAvailable) {
            _availableUpdate.reset();
            _setMessage(t(QStringLiteral("update_latest")), true);
        } else {
            // No message is set here, so the version line can name the new version.
            _availableUpdate = std::make_shared<const update::ClientUpdateCheckResult>(*result);
            _revealAfterNextFrame();
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        // A failed check leaves the update on display as it was.
        _setMessage(text().errorText(std::current_exception()), false);
    }
    // Success and failure both end here; without this reset no further check could start.
    _checkingUpdate = false;
    emit changed();
}

// Called before checkForUpdate emits changed, so the signal is put off until the view has had a
// chance to show the release panel with its button.
void SettingsUpdateControls::_revealAfterNextFrame() {
    const QPointer<SettingsUpdateControls> self(this);
    auto reveal = [self] {
        // Only while the screen is shown and no pushed page lies over it.
        if (self && (self->_services.navigator == nullptr || self->_services.navigator->depth() == 0)) {
            emit self->revealInstallButton();
        }
    };
    if (_services.afterNextFrame) {
        _services.afterNextFrame(std::move(reveal));
    } else {
        async::runLater(std::move(reveal));
    }
}

QCoro::Task<void> SettingsUpdateControls::installUpdate() {
    if (!_availableUpdate || !_inputs.onDownloadAndInstallUpdate || _installingUpdate) {
        co_return;
    }
    const QPointer<SettingsUpdateControls> self(this);
    _installingUpdate = true;
    _setMessage(t(QStringLiteral("update_downloading")), false);
    emit changed();
    const auto onDownloadAndInstallUpdate = _inputs.onDownloadAndInstallUpdate;
    try {
        // The callback takes the result by value, so a new update on display during the download
        // does not alter the one being installed.
        auto installing = onDownloadAndInstallUpdate(*_availableUpdate);
        co_await installing;
        if (!self) {
            co_return;
        }
        _setMessage(t(QStringLiteral("update_installer_opened")), true);
    } catch (...) {
        if (!self) {
            co_return;
        }
        _setMessage(text().errorText(std::current_exception()), false);
    }
    // Cleared after a failure too, which lets the user try again.
    _installingUpdate = false;
    emit changed();
}

} // namespace tarvo::app
