/*
 * Finds a newer client, offers it to the user and installs it. An available result passes from
 * _check through scheduleUpdatePrompt and showUpdatePrompt to _promptAndInstall, which awaits
 * downloadAndInstallUpdate. That method downloads, asks about a running connection, stages the
 * package, stops the connection and installs, in this order, so that a failure before the stop
 * leaves the connection alone. Progress, flags and the cancellation token live in the shell's
 * state, and the shell's token is tested after waits before that state is touched.
 */
#include "main/shell/update_flow.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/update_exceptions.hpp"
#include "ui/app_text_context.hpp"

#include <QDir>

#include <chrono>

namespace tarvo::app {

using connection::ConnectionState;
using update::ClientUpdateCheckResult;

namespace {

constexpr Duration kCheckFreshFor = std::chrono::minutes(30);
const QString kRecoveryStage = QStringLiteral("post_update_recovery");

// Rethrowing is how the type behind an exception_ptr is learned; the pointer must not be null. A
// cancelled update is kept out of notices and incident reports by this test.
bool isCancelled(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const UpdateCancelledException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

UpdateFlow::~UpdateFlow() = default;

QString UpdateFlow::formatBytes(std::int64_t bytes) {
    constexpr std::int64_t kMegabyte = 1024 * 1024;
    if (bytes <= 0) {
        return QStringLiteral("-");
    }
    if (bytes >= kMegabyte) {
        // 1,572,864 bytes gives 1.5 MB; the cast keeps the fraction that an integer division would
        // drop.
        return QString::number(static_cast<double>(bytes) / kMegabyte, 'f', 1) + QStringLiteral(" MB");
    }
    // 1 byte gives (1 + 1023) / 1024 = 1 KB, and 1,048,575 bytes, one short of a megabyte, gives
    // 1024 KB.
    return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

QString UpdateFlow::_versionLine(const ClientUpdateCheckResult &result) const {
    return ui::fillPlaceholders(_shell.text(QStringLiteral("update_version")),
                                {{QStringLiteral("version"), result.version.value_or(QStringLiteral("-"))}});
}

// Runs inside the single flight of checkForUpdate. A failure leaves the time and result of the
// last good check as they were, and still clears the checking flag before it is passed on.
QCoro::Task<ClientUpdateCheckResult> UpdateFlow::_check() {
    const auto token = _shell.token();
    const auto service = _shell.updateService;
    auto &state = _shell.state;
    state._checkingUpdate = true;
    _shell.viewUpdate();
    std::optional<ClientUpdateCheckResult> answer;
    std::exception_ptr failure;
    try {
        auto checking = service->check(_shell.inputs.version, _shell.inputs.buildNumber);
        answer = co_await checking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (token.isAlive()) {
        if (answer) {
            state._updateCheckedAt = _shell.now();
            // An answer without an update is cached as none, while its own caller still gets the
            // full result. A later cached answer of none therefore means that the client was up to
            // date.
            state._updateCheckResult = answer->updateAvailable ? answer : std::nullopt;
        }
        state._checkingUpdate = false;
        _shell.viewUpdate();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return *answer;
}

QCoro::Task<std::optional<ClientUpdateCheckResult>> UpdateFlow::checkForUpdate(bool force, bool showPrompt) {
    if (!_shell.updateService) {
        co_return std::nullopt;
    }
    const auto token = _shell.token();
    const auto &state = _shell.state;
    // The cache is passed over while a check runs, so the caller joins that check and gets the
    // newer answer.
    if (!_checks.isRunning() && !force && state._updateCheckedAt &&
        isRecent(*state._updateCheckedAt, kCheckFreshFor, _shell.now())) {
        // A cached update can still lead to the prompt, for instance when an earlier check ran
        // without asking for one.
        if (showPrompt && state._updateCheckResult && state._updateCheckResult->updateAvailable) {
            scheduleUpdatePrompt(*state._updateCheckResult);
        }
        co_return state._updateCheckResult;
    }
    std::optional<ClientUpdateCheckResult> answer;
    try {
        // A check asked for while another runs gets that check's answer.
        auto checking = _checks.run([this] { return _check(); });
        answer = co_await checking;
    } catch (...) {
        if (showPrompt) {
            co_return std::nullopt;
        }
        throw;
    }
    // The shell may have gone during the check; the answer is still returned, but no prompt is
    // scheduled.
    if (showPrompt && answer->updateAvailable && token.isAlive()) {
        scheduleUpdatePrompt(*answer);
    }
    co_return answer;
}

void UpdateFlow::checkInBackground() {
    async::spawn([this]() -> QCoro::Task<void> {
        // Not forced, so a recent answer is reused; a failed check ends as none instead of an
        // exception in the spawned task.
        auto checking = checkForUpdate(false, true);
        co_await checking;
    });
}

void UpdateFlow::scheduleUpdatePrompt(ClientUpdateCheckResult result) {
    auto &state = _shell.state;
    if (state._updatePromptScheduled) {
        return;
    }
    // Set before the prompt appears, so a second result that arrives in between is dropped.
    // Nothing in this class clears it.
    state._updatePromptScheduled = true;
    const auto token = _shell.token();
    auto show = [this, token, result = std::move(result)] {
        if (token.isAlive()) {
            showUpdatePrompt(result);
        }
    };
    if (_shell.services.afterNextFrame) {
        _shell.services.afterNextFrame(std::move(show));
    } else {
        async::runLater(std::move(show));
    }
}

void UpdateFlow::showUpdatePrompt(ClientUpdateCheckResult result) {
    // This guard lets _promptAndInstall use the artifact and the views without testing them.
    if (!result.artifact || !_shell.services.updateViews) {
        return;
    }
    async::spawn(_promptAndInstall(std::move(result)));
}

QCoro::Task<void> UpdateFlow::_promptAndInstall(ClientUpdateCheckResult result) {
    const auto token = _shell.token();
    const auto views = _shell.services.updateViews;
    QString notes = result.notesFor(ui::appLanguageName(_shell.state._language));
    if (notes.isEmpty()) {
        notes = _shell.text(QStringLiteral("update_no_notes"));
    }
    const QString size = ui::fillPlaceholders(_shell.text(QStringLiteral("update_size")),
                                              {{QStringLiteral("size"), formatBytes(result.artifact->size)}});
    // The prompt lives in this coroutine's frame and the views get only a reference, so it has to
    // be awaited here until the answer is in.
    UpdatePrompt prompt({
        .title = _shell.text(result.mandatory ? QStringLiteral("update_required") : QStringLiteral("update_available")),
        .body = _versionLine(result) + QStringLiteral("\n\n") + notes + QStringLiteral("\n\n") + size,
        .mandatory = result.mandatory,
        .laterText = _shell.text(QStringLiteral("later")),
        .installText = _shell.text(QStringLiteral("update_download_install")),
    });
    auto asking = views->prompt(prompt);
    const bool install = co_await asking;
    // The dialog can stay open for long, so the shell may be gone even when the user agreed.
    if (!install || !token.isAlive()) {
        co_return;
    }
    try {
        auto installing = downloadAndInstallUpdate(std::move(result));
        co_await installing;
    } catch (...) {
        // The update has already cleaned up after itself when its failure arrives here; what
        // remains is to tell the user, unless the update was cancelled.
        const std::exception_ptr failure = std::current_exception();
        if (token.isAlive() && !isCancelled(failure)) {
            _shell.connection.showNotice(_shell.connection.errorText(failure), ui::AppNoticeTone::danger);
        }
    }
}

QCoro::Task<bool> UpdateFlow::_confirmUpdateDisconnect() {
    const auto views = _shell.services.updateViews;
    // With nowhere to ask, the answer counts as a refusal and a running connection is not stopped.
    if (!views) {
        co_return false;
    }
    auto asking = views->confirm({
        .title = _shell.text(QStringLiteral("update_disconnect_title")),
        .message = _shell.text(QStringLiteral("update_disconnect_message")),
        .confirmLabel = _shell.text(QStringLiteral("update_disconnect_confirm")),
        .cancelLabel = _shell.text(QStringLiteral("later")),
    });
    co_return co_await asking;
}

// Keeps the state's copy and the overlay's in step; none clears both.
void UpdateFlow::_setProgress(std::optional<update::UpdateDownloadProgress> progress) {
    _shell.state._updateProgress = progress;
    if (_overlay) {
        _overlay->setProgress(progress);
    }
    _shell.viewUpdate();
}

void UpdateFlow::_showProgressOverlay(const ClientUpdateCheckResult &result) {
    const auto views = _shell.services.updateViews;
    if (_overlay || !views) {
        return;
    }
    _overlay = std::make_unique<UpdateProgressOverlay>(_shell.text(QStringLiteral("update_downloading")),
                                                       _versionLine(result));
    // The first progress was set before the overlay existed, so it is handed over here.
    _overlay->setProgress(_shell.state._updateProgress);
    _shell.state._updateOverlayRoute = _overlay.get();
    const async::Future<void> ended = views->showOverlay(*_overlay);
    // By the time the overlay ends, the route may be cleared or belong to a newer overlay. The
    // guarded pointer turns null when the object is deleted, and the comparison spares a newer
    // route.
    ended.onSettled([this, token = _shell.token(), shown = QPointer<QObject>(_overlay.get())] {
        if (token.isAlive() && shown && _shell.state._updateOverlayRoute == shown) {
            _shell.state._updateOverlayRoute.clear();
        }
    });
}

void UpdateFlow::_hideProgressOverlay() {
    _shell.state._updateOverlayRoute.clear();
    // The member is emptied before the views are called, so whatever that call sets off finds no
    // overlay; the object itself lives until the end of this block.
    if (auto overlay = std::move(_overlay)) {
        _shell.services.updateViews->hideOverlay(*overlay);
    }
}

// The result comes through a reference because the caller must learn that the core is down even
// when this throws. The referenced flag has to outlive the coroutine, which holds as the caller
// awaits it in its own frame.
QCoro::Task<void> UpdateFlow::_stopForUpdate(bool &stopped) {
    const auto token = _shell.token();
    // Held locally, so the engine can still be asked after the wait if the shell has gone.
    const auto engine = _shell.engine();
    _shell.stops.expectDisconnect();
    std::exception_ptr failure;
    try {
        auto settling = _shell.stops.stopAndSettle(true);
        co_await settling;
    } catch (...) {
        // Put aside, because whether the core still runs decides more than how the stop ended.
        failure = std::current_exception();
    }
    // Thrown with the flag still false, so the caller does not start a second connection beside
    // the running one.
    if (engine->isRunning()) {
        throw UpdateInstallException(QStringLiteral("VPN 未完全断开，暂不能安装更新。"));
    }
    // Whatever the stop answered, no core runs now: a failure from here on brings the old one back.
    stopped = true;
    if (token.isAlive()) {
        _shell.control.stopLeaseRenewal();
    }
    // The core is down, but a stop that failed still ends the update; the caller then restarts the
    // old connection.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> UpdateFlow::downloadAndInstallUpdate(ClientUpdateCheckResult result) {
    auto &state = _shell.state;
    const auto service = _shell.updateService;
    const auto installer = _shell.updateInstaller;
    // One installation at a time: a second call returns quietly. Nothing waits between this test
    // and the setting of the flag, so two calls cannot both pass.
    if (!service || !installer || state._installingUpdate || !result.artifact) {
        co_return;
    }
    const auto token = _shell.token();
    const update::UpdateCancellationToken cancellation;
    // cancelUpdate acts on this copy, while the download below is given the local one.
    state._updateCancellation = cancellation;
    state._installingUpdate = true;
    const std::int64_t size = result.artifact->size;
    // A size of 0 or less is passed as unknown rather than as a total to divide by.
    _setProgress(update::UpdateDownloadProgress{0, size >= 1 ? std::optional(size) : std::nullopt});
    _showProgressOverlay(result);
    // Noted before any wait, since _restartAfterUpdate needs the preparation and its node after
    // the connection has been stopped.
    const std::optional<connection::ConnectionPreparation> before = state._activePreparation;
    const std::optional<QString> beforeNodeId = state._connectedControlNodeId;
    bool stopped = false;

    std::exception_ptr failure;
    try {
        auto downloading = service->download(result, cancellation, QDir::tempPath(),
                                             [this, token](update::UpdateDownloadProgress progress) {
                                                 if (token.isAlive()) {
                                                     _setProgress(progress);
                                                 }
                                             });
        const QString package = co_await downloading;
        if (token.isAlive()) {
            // Either sign is enough: the shown state may be other than disconnected before a core
            // runs, and a core may run while the state says disconnected.
            const bool busy = state._connectionState != ConnectionState::disconnected || _shell.engine()->isRunning();
            if (busy) {
                auto confirming = _confirmUpdateDisconnect();
                if (!co_await confirming) {
                    // A refusal leaves by the same path as a cancelled download, so the cleanup
                    // below runs and no notice or incident follows.
                    throw UpdateCancelledException();
                }
            }
            // Staging comes before the stop, so a package that cannot be prepared does not cost
            // the user the connection.
            auto preparing = installer->prepare(package, result);
            co_await preparing;
            // The disconnect question and the staging may outlive the shell.
            if (busy && token.isAlive()) {
                auto stopping = _stopForUpdate(stopped);
                co_await stopping;
            }
            // Tested again because the stop is one more wait during which the shell may go.
            if (token.isAlive()) {
                auto installing = installer->install(package, result);
                co_await installing;
            }
        }
    } catch (...) {
        // Only stored here: a handler cannot contain co_await, and the restart below has to be
        // awaited.
        failure = std::current_exception();
    }

    if (failure && token.isAlive()) {
        // Without a stop there is nothing to bring back, and without a preparation nothing to
        // bring it back with, so the failure is only reported.
        if (!stopped || !before) {
            if (!isCancelled(failure)) {
                _shell.diagnostics.reportAppIncident(QStringLiteral("update_failed"), failure);
            }
        } else {
            auto restarting = _restartAfterUpdate(*before, beforeNodeId);
            co_await restarting;
        }
    }
    try {
        // Runs after success and failure alike, even with the shell gone. An exception from it
        // must not replace the update's own failure.
        installer->discardPreparation();
    } catch (...) {
        // Nothing is left to do about a staging folder that would not go.
    }
    if (token.isAlive()) {
        // The overlay goes before the progress is cleared, otherwise it would fall back to its
        // downloading text for a moment. The last call also refreshes the view once the flags are
        // reset.
        _hideProgressOverlay();
        state._updateCancellation.reset();
        state._installingUpdate = false;
        _setProgress(std::nullopt);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> UpdateFlow::_restartAfterUpdate(connection::ConnectionPreparation preparation,
                                                  std::optional<QString> controlNodeId) {
    // As a recovery does: a new connection generation, a fresh lease, and the start under the
    // current lease guard with its renewal.
    // The stop's own reports arrive on a later turn: they land while nothing runs, so they are
    // never taken for a drop of the connection started here.
    const auto token = _shell.token();
    auto turning = ShellContext::laterTurn();
    co_await turning;
    if (!token.isAlive()) {
        co_return;
    }
    // The new number is kept in a local, so the lease and the start below carry this attempt's
    // generation even if the state's moves on.
    const int generation = ++_shell.state._connectionGeneration;
    auto &attempts = _shell.attempts;
    const Attempt attempt = attempts.begin(preparation.profile(), controlNodeId, kRecoveryStage);
    attempts.mark(attempt, kRecoveryStage, QStringLiteral("started"));
    try {
        // Without a session there is no lease to fetch, and the start follows directly.
        if (_shell.signedIn()) {
            auto leasing = _shell.control.refreshControlNodes(generation);
            co_await leasing;
        }
        auto starting = _shell.connection.startPreparedConnection(preparation, generation, controlNodeId);
        co_await starting;
        attempts.mark(attempt, kRecoveryStage);
        attempts.succeed(attempt);
    } catch (...) {
        // The failure ends in the attempt's record and is not thrown on, so the caller still
        // passes on the failure of the update itself.
        if (token.isAlive()) {
            attempts.fail(attempt, {preparation.logPath(), std::current_exception(), kRecoveryStage});
        }
    }
}

// Does nothing when no update runs, as the token is cleared at the end of each. Of the update's
// steps only the download is given the token.
void UpdateFlow::cancelUpdate() {
    if (_shell.state._updateCancellation) {
        _shell.state._updateCancellation->cancel();
    }
}

} // namespace tarvo::app
