/*
 * Turns the shell's state into the input values for the home screen, the account screen and the
 * frame. A call copies the current state fields into a fresh struct and adds callbacks; those that
 * reach into the shell capture a liveness token with a pointer and test the token before they use
 * the pointer. Callbacks that do not apply at the moment stay empty, so a receiver has to test
 * them before a call. Control comes back through these callbacks into the shell's parts, or into
 * setSection, which changes the state and asks for a view update.
 */
#include "main/shell/shell_sections.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

namespace {

// An action of a screen that does nothing once the shell has gone.
template <typename Work>
std::function<void()> whileLive(async::LivenessGuard::Token token, Work work) {
    // The token is tested at each call, not when the action is made, so a screen may keep the
    // action for longer than the shell lives. What `work` returns is dropped; actions whose task
    // or answer the screen awaits are therefore written out below.
    return [token, work = std::move(work)] {
        if (token.isAlive()) {
            work();
        }
    };
}

} // namespace

bool ShellSections::_supportReachable() const {
    // Being signed in is enough by itself. Signed out, a base URL made only of blanks counts as
    // none, since it is trimmed before the test.
    return _shell.signedIn() || !_shell.inputs.controlBaseUrl.trimmed().isEmpty();
}

std::int64_t ShellSections::_supportUnreadCount() const {
    return _shell.state._supportSnapshot ? _shell.state._supportSnapshot->unreadCount : 0;
}

HomePageInputs ShellSections::homePageInputs() const {
    const auto &state = _shell.state;
    const auto token = _shell.token();
    ShellContext *shell = &_shell;
    HomePageInputs inputs;
    inputs.connectionState = state._connectionState;
    inputs.selectedNode = state._selectedNode();
    inputs.routeMode = state._routeMode;
    inputs.trafficMode = state._trafficMode;
    // The action returns nothing, so the task of the press is spawned and the screen does not wait
    // for the connection.
    inputs.onToggleConnection = whileLive(token, [shell] { async::spawn(shell->connection.pressConnection()); });
    inputs.onOpenNodeList = whileLive(token, [shell] { shell->nodeList.openNodes(); });
    // The captures live in the closure, not in the coroutine's frame. They are read only before
    // the first suspension, so the task can still end when the closure is destroyed meanwhile; a
    // read of `token` or `shell` after the await would break that.
    inputs.onRouteModeChanged = [token, shell](RouteMode mode) -> QCoro::Task<void> {
        if (token.isAlive()) {
            auto switching = shell->modes.setRouteMode(mode);
            co_await switching;
        }
    };
    inputs.onTrafficModeChanged = [token, shell](bool tun) -> QCoro::Task<bool> {
        if (!token.isAlive()) {
            co_return false;
        }
        auto changing = shell->modes.changeTrafficMode(tun);
        co_return co_await changing;
    };
    inputs.bannerNotification = state._homeNotification();
    inputs.languageName = ui::appLanguageName(state._language);
    inputs.simpleView = _shell.nodeList.simpleView();
    // Outside the simple view, or with nothing selected, the name stays unset. A position past the
    // end of the names gives an empty name through value() instead of a failed access.
    if (const auto position = state._selectedPosition(); inputs.simpleView && position) {
        inputs.simpleNodeName = _shell.nodeList.ordinaryNodeNames().value(static_cast<qsizetype>(*position));
    }
    inputs.signedIn = _shell.signedIn();
    inputs.noNodes = state._noNodesAvailable;
    if (inputs.signedIn) {
        inputs.onOpenNotification = [token, shell](const control::ControlNotification &notification) {
            if (token.isAlive()) {
                shell->inbox.pushNotificationCenter(notification);
            }
        };
    }
    inputs.supportUnreadCount = _supportUnreadCount();
    inputs.lastFailedAttemptId = state._lastFailedDiagnosticId;
    if (_supportReachable()) {
        // The failed attempt's id is read when the action runs, so support opens with the latest
        // failure even if these inputs were built before it.
        inputs.onOpenSupport =
            whileLive(token, [shell] { shell->support.pushSupport(shell->state._lastFailedDiagnosticId); });
    }
    return inputs;
}

SettingsPageInputs ShellSections::settingsPageInputs() const {
    const auto &state = _shell.state;
    const auto token = _shell.token();
    ShellContext *shell = &_shell;
    SettingsPageInputs inputs;
    inputs.version = _shell.inputs.version;
    inputs.buildNumber = _shell.inputs.buildNumber;
    inputs.language = state._language;
    inputs.onLanguageChanged = [token, shell](ui::AppLanguage language) -> QCoro::Task<void> {
        if (token.isAlive()) {
            auto setting = shell->lifecycle.setLanguage(language);
            co_await setting;
        }
    };
    const auto &session = _shell.inputs.session;
    if (session) {
        // This is a new object at every build. ShellScreens swaps it for the one it handed out
        // before while both hold an equal user, so the account screen sees a new pointer only for
        // a new value.
        inputs.user = std::make_shared<const control::ControlUser>(session->user);
        inputs.session = session;
        inputs.onRefreshAccount = session->refreshAccount;
        inputs.onLogout = [token, shell]() -> QCoro::Task<void> {
            if (token.isAlive()) {
                auto signingOut = shell->control.logoutManagedAccount();
                co_await signingOut;
            }
        };
    }
    if (const auto showAuth = _shell.inputs.showAuth) {
        // Works on its own copy of `showAuth` and never touches the shell, hence no token.
        inputs.onSignIn = [showAuth] { showAuth(false, std::nullopt); };
    }
    if (_shell.updatesSupported()) {
        inputs.onCheckForUpdate = [token, shell]() -> QCoro::Task<std::optional<update::ClientUpdateCheckResult>> {
            if (!token.isAlive()) {
                co_return std::nullopt;
            }
            auto checking = shell->updates.checkForUpdate(true, false);
            co_return co_await checking;
        };
        inputs.onDownloadAndInstallUpdate = [token, shell](update::ClientUpdateCheckResult result) -> QCoro::Task<void> {
            if (token.isAlive()) {
                auto installing = shell->updates.downloadAndInstallUpdate(std::move(result));
                co_await installing;
            }
        };
    }
    inputs.onCancelUpdate = whileLive(token, [shell] { shell->updates.cancelUpdate(); });
    inputs.updateProgress = state._updateProgress;
    // A check that found no update leaves the pointer null, so the screen gets a result only when
    // there is something to install.
    if (state._updateCheckResult && state._updateCheckResult->updateAvailable) {
        inputs.updateCheckResult = std::make_shared<const update::ClientUpdateCheckResult>(*state._updateCheckResult);
    }
    inputs.supportUnreadCount = _supportUnreadCount();
    if (_supportReachable()) {
        // Unlike the home screen's action, this one opens support without a failed attempt.
        inputs.onOpenSupport = whileLive(token, [shell] { shell->support.pushSupport(std::nullopt); });
    }
    return inputs;
}

CompactLayoutInputs ShellSections::compactLayoutInputs(QPointer<QObject> content) const {
    const auto &state = _shell.state;
    const auto token = _shell.token();
    ShellContext *shell = &_shell;
    CompactLayoutInputs inputs;
    inputs.section = state._section;
    inputs.onSectionChanged = [token, this](AppSection section) {
        if (token.isAlive()) {
            setSection(section);
        }
    };
    inputs.content = std::move(content);
    inputs.notificationUnreadCount = state._notificationInbox.unreadCount;
    inputs.supportUnreadCount = _supportUnreadCount();
    if (_shell.signedIn()) {
        inputs.onOpenNotifications = whileLive(token, [shell] { shell->inbox.pushNotificationCenter(); });
    }
    inputs.languageName = ui::appLanguageName(state._language);
    return inputs;
}

void ShellSections::setSection(AppSection section) const {
    // Choosing the section already shown causes no view update. ShellScreens looks for its account
    // screen straight after selecting that section, so the update has to have run by the time this
    // returns.
    if (_shell.state._section != section) {
        _shell.state._section = section;
        _shell.viewUpdate();
    }
}

} // namespace tarvo::app
