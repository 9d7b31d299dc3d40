/*
 * Shows, refreshes and stores the notification inbox held in the shell state, and opens the
 * notification centre that acts on it. Server answers are merged with the held inbox and go
 * through setNotificationInbox, which shows them and queues their write; the cached inbox only
 * fills the time before the first answer. Running work is remembered in two state slots, so a
 * second call joins it instead of asking the server again. After a wait, the code checks the
 * shell's token first and then that the same session is still shown. leaveSession must run at a
 * change of account, so that old work neither serves nor clears the slots of the new one.
 */
#include "main/shell/inbox_flow.hpp"

#include "main/shell/remembered_run.hpp"
#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"

#include <chrono>

namespace tarvo::app {

using control::ControlNotificationInbox;
using control::ControlSession;

namespace {

// An unforced refresh within this span of the last answer returns the held inbox: one fetched 200
// s ago is reused, one fetched 400 s ago is fetched again.
constexpr Duration kInboxFreshFor = std::chrono::seconds(300);

// Stores one account's inbox once the write queued before it has ended, whatever its outcome. The
// account and the inbox are the ones of the moment the write was queued.
QCoro::Task<void> writeAfter(async::Future<void> previous, HeldRecords held, QString userId,
                             ControlNotificationInbox inbox) {
    // Waiting for the earlier write keeps the store in the order of showing; otherwise an older
    // inbox could be saved last and replace a newer one.
    auto waiting = previous.settled();
    co_await waiting;
    try {
        auto saving = held.records.saveNotificationInbox(std::move(userId), std::move(inbox));
        co_await saving;
    } catch (...) {
        // Dropped: the next shown inbox is written again.
    }
}

} // namespace

// Puts the stored inbox into the state directly instead of through setNotificationInbox, so what
// was just read is not queued to be written back. A set _notificationsRefreshedAt means the server
// answered during the read, and the cached copy is then dropped because it would replace newer
// content.
QCoro::Task<void> InboxFlow::restoreNotificationCache() {
    if (!_shell.inputs.session) {
        co_return;
    }
    const auto token = _shell.token();
    const ControlSession session = *_shell.inputs.session;
    const HeldRecords held = _shell.held();
    try {
        auto reading = held.records.readNotificationInbox(session.user.id);
        const auto cached = co_await reading;
        if (cached && token.isAlive() && _shell.control.isCurrentNotificationSession(session) &&
            !_shell.state._notificationsRefreshedAt) {
            _shell.state._notificationInbox = *cached;
            _shell.viewUpdate();
        }
    } catch (...) {
        // The server's answer follows.
    }
}

QCoro::Task<ControlNotificationInbox> InboxFlow::refreshNotifications(bool force) {
    auto &state = _shell.state;
    // A running mark-all-read is joined in preference to a running refresh, since it ends with a
    // reload of its own. Even a forced call joins instead of starting a second request.
    if (const auto running = state._markAllReadTask ? state._markAllReadTask : state._notificationRefreshTask) {
        const async::Future<ControlNotificationInbox> joined = *running;
        co_return co_await joined;
    }
    const bool fresh = state._notificationsRefreshedAt &&
                       isRecent(*state._notificationsRefreshedAt, kInboxFreshFor, _shell.now());
    // Without a session or during a sign-out nothing is asked, forced or not; the caller gets the
    // held inbox.
    if (!_shell.inputs.session || state._loggingOut || (!force && fresh)) {
        co_return state._notificationInbox;
    }
    // The session is copied and the generation read now, which ties the work to the account shown
    // at its start.
    auto refreshing = runRemembered(state._notificationRefreshTask, _refresh(*_shell.inputs.session, _generation));
    co_return co_await refreshing;
}

// Fetches with the access token of the session it was given and applies the answer only if that
// session is still shown. An error is held back until the slot has been cleared, because later
// calls would otherwise join a refresh that has already failed.
QCoro::Task<ControlNotificationInbox> InboxFlow::_refresh(ControlSession session, int generation) {
    const auto token = _shell.token();
    std::exception_ptr failure;
    std::optional<ControlNotificationInbox> shown;
    try {
        auto fetching = session.client->notifications(session.accessToken);
        const ControlNotificationInbox fetched = co_await fetching;
        if (token.isAlive() && _shell.control.isCurrentNotificationSession(session)) {
            // The merge uses the inbox held now, after the fetch, so a message marked read while
            // the request was running is taken into account.
            shown = fetched.preserveReadStateFrom(_shell.state._notificationInbox);
            _shell.state._notificationsRefreshedAt = _shell.now();
            setNotificationInbox(*shown);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (token.isAlive()) {
        // If this work began at generation 3 and leaveSession has since made it 4, the slot may
        // already hold the next session's refresh and must be left alone.
        if (_generation == generation) {
            _shell.state._notificationRefreshTask.reset();
        }
        // An answer that was not applied is not handed out either; the caller gets the inbox the
        // shell holds now. If the shell has gone, the result is an empty inbox.
        if (!shown) {
            shown = _shell.state._notificationInbox;
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return shown.value_or(ControlNotificationInbox{});
}

// Both steps are needed. Without the resets the next account would join a request of the previous
// one, and without the new generation the old work would clear a slot that the next account's task
// has taken.
void InboxFlow::leaveSession() {
    ++_generation;
    _shell.state._notificationRefreshTask.reset();
    _shell.state._markAllReadTask.reset();
}

void InboxFlow::refreshNotificationsSilently(bool force) {
    async::spawn([this, force]() -> QCoro::Task<void> {
        try {
            auto refreshing = refreshNotifications(force);
            co_await refreshing;
        } catch (...) {
            // Background refreshes fail silently.
        }
    });
}

// Does nothing during a sign-out, so no new write is queued for the account that is leaving.
// Without a session the inbox is shown but not stored, as there is no user id to store it under.
void InboxFlow::setNotificationInbox(ControlNotificationInbox inbox) {
    auto &state = _shell.state;
    if (state._loggingOut) {
        return;
    }
    state._notificationInbox = inbox;
    _shell.viewUpdate();
    if (_shell.inputs.session) {
        // The new write waits for the one in _inboxWrite and then takes its place there. If
        // inboxes A, B and C are shown in a row, C waits for B and B for A. The user id is copied
        // here, so a later change of account cannot redirect the write.
        state._inboxWrite =
            async::share(writeAfter(state._inboxWrite, _shell.held(), _shell.inputs.session->user.id, std::move(inbox)));
    }
}

void InboxFlow::setNotificationRead(const QString &messageId) {
    const auto &state = _shell.state;
    if (state._loggingOut) {
        return;
    }
    ControlNotificationInbox marked = state._notificationInbox.markRead(messageId, _shell.now());
    // When marking changes nothing, for instance on a repeated call for the same message, neither
    // a redraw nor a write follows.
    if (!(marked == state._notificationInbox)) {
        setNotificationInbox(std::move(marked));
    }
}

QCoro::Task<ControlNotificationInbox> InboxFlow::markAllNotificationsRead() {
    auto &state = _shell.state;
    // A running refresh is not joined here, since it marks nothing; _markAllRead waits for it
    // instead.
    if (state._markAllReadTask) {
        const async::Future<ControlNotificationInbox> joined = *state._markAllReadTask;
        co_return co_await joined;
    }
    if (!_shell.inputs.session || state._loggingOut) {
        co_return state._notificationInbox;
    }
    auto marking = runRemembered(state._markAllReadTask, _markAllRead(*_shell.inputs.session, _generation));
    co_return co_await marking;
}

// Tells the server first, then marks the held inbox, then reloads and merges. Each wait is
// followed by a check that the session is still shown before the state is changed, and every exit
// goes through `end` so that the slot does not keep finished work.
QCoro::Task<ControlNotificationInbox> InboxFlow::_markAllRead(ControlSession session, int generation) {
    const auto token = _shell.token();
    auto &state = _shell.state;
    const auto current = [&] { return token.isAlive() && _shell.control.isCurrentNotificationSession(session); };
    // Every way out: the task is cleared while the shell lives and shows its session, and the
    // inbox to end with.
    const auto end = [&](std::optional<ControlNotificationInbox> inbox) {
        if (!token.isAlive()) {
            return inbox.value_or(ControlNotificationInbox{});
        }
        if (_generation == generation) {
            state._markAllReadTask.reset();
        }
        return inbox.value_or(state._notificationInbox);
    };
    // The running refresh is let finish, whatever its outcome, so its answer is applied before the
    // marks and cannot land on top of them. The future is copied because _refresh empties the slot
    // when it ends.
    if (state._notificationRefreshTask) {
        const async::Future<ControlNotificationInbox> refreshing = *state._notificationRefreshTask;
        auto waiting = refreshing.settled();
        co_await waiting;
    }
    if (!current()) {
        co_return end(std::nullopt);
    }
    try {
        auto marking = session.client->markAllNotificationsRead(session.accessToken);
        co_await marking;
    } catch (...) {
        // The request failed, so no message is marked here. The slot is cleared before the error
        // reaches the caller, and a retry then starts a new request.
        end(std::nullopt);
        throw;
    }
    if (!current()) {
        co_return end(std::nullopt);
    }
    // Marked and shown before the reload, so the user sees the result without waiting for the
    // second request. The inbox is read from the state only now, after the waits.
    const ControlNotificationInbox marked = state._notificationInbox.markAllRead(_shell.now());
    setNotificationInbox(marked);
    try {
        auto reloading = session.client->notifications(session.accessToken);
        const ControlNotificationInbox fetched = co_await reloading;
        if (!current()) {
            co_return end(std::nullopt);
        }
        const ControlNotificationInbox merged = fetched.preserveReadStateFrom(marked);
        state._notificationsRefreshedAt = _shell.now();
        setNotificationInbox(merged);
        co_return end(merged);
    } catch (...) {
        // The server has already accepted the marks, so a failed reload does not count as a
        // failure: the locally marked inbox is the answer, and _notificationsRefreshedAt keeps its
        // earlier value.
        co_return end(marked);
    }
}

void InboxFlow::pushNotificationCenter(std::optional<control::ControlNotification> initialMessage) {
    if (_shell.state._loggingOut) {
        return;
    }
    if (!_shell.inputs.session) {
        if (_shell.inputs.showAuth) {
            _shell.inputs.showAuth(false, std::nullopt);
        }
        return;
    }
    const auto token = _shell.token();
    const ControlSession session = *_shell.inputs.session;
    const ControlNotificationInbox pushed = _shell.state._notificationInbox;
    // The page acts for the session it was opened for: once the shell has ended or holds another
    // session, its callbacks do nothing and answer the inbox it was opened with.
    const auto current = [this, token, session] {
        return token.isAlive() && _shell.control.isCurrentNotificationSession(session);
    };
    NotificationCenterPageInputs inputs;
    inputs.session = session;
    inputs.languageName = ui::appLanguageName(_shell.state._language);
    inputs.inbox = pushed;
    // The refresh is forced, so a request from the page reaches the server even when the held
    // inbox is only a few seconds old.
    inputs.onRefresh = [this, current, pushed]() -> QCoro::Task<ControlNotificationInbox> {
        if (!current()) {
            co_return pushed;
        }
        auto refreshing = refreshNotifications(true);
        co_return co_await refreshing;
    };
    inputs.onMarkAllRead = [this, current, pushed]() -> QCoro::Task<ControlNotificationInbox> {
        if (!current()) {
            co_return pushed;
        }
        auto marking = markAllNotificationsRead();
        co_return co_await marking;
    };
    inputs.onMarkRead = [this, current](QString messageId) {
        if (current()) {
            setNotificationRead(messageId);
        }
    };
    inputs.onAction = [this, current](control::ControlNotification notification) {
        if (current()) {
            async::spawn(handleNotificationAction(std::move(notification)));
        }
    };
    inputs.initialMessage = std::move(initialMessage);
    _shell.pages().pushNotificationCenter(std::move(inputs));
}

// Turns the frame callback into something to await: the callback holds a copy of the promise and
// completes it, which resumes the waiting coroutine. Without that service it waits for laterTurn()
// instead.
QCoro::Task<void> InboxFlow::_afterNextFrame() const {
    if (!_shell.services.afterNextFrame) {
        auto turning = ShellContext::laterTurn();
        co_await turning;
        co_return;
    }
    const async::Promise<void> drawn;
    const auto done = drawn.future();
    _shell.services.afterNextFrame([drawn] { drawn.complete(); });
    co_await done;
}

void InboxFlow::_showAccount() {
    _shell.pages().closeAll();
    if (_shell.state._section != AppSection::settings) {
        _shell.state._section = AppSection::settings;
        _shell.viewUpdate();
    }
}

// Chooses what to open by the action text; an action that matches no branch does nothing, and so
// does "update" where updates are not supported.
QCoro::Task<void> InboxFlow::handleNotificationAction(control::ControlNotification notification) {
    if (!_shell.inputs.session) {
        co_return;
    }
    const auto token = _shell.token();
    const ControlSession session = *_shell.inputs.session;
    // This refers into the by-value parameter, which lives in the coroutine frame and so stays
    // valid across the waits below.
    const QString &action = notification.action;
    if (action == u"renew_membership") {
        auto paying = _shell.connection.showPaymentPage(session);
        // The await binds tighter than &&, so the token is tested after the payment page has
        // answered, not before.
        if (co_await paying && token.isAlive()) {
            refreshNotificationsSilently(true);
        }
    } else if (action == u"payment_orders") {
        const async::Future<void> closed =
            _shell.pages()
                .pushPaymentOrders({.session = session, .t = _shell.textLookup(), .onAccountUpdated = {}})
                .closed;
        try {
            co_await closed;
        } catch (...) {
            co_return; // the shell has gone with its page
        }
    } else if (action == u"nodes") {
        _shell.nodeList.openNodes();
    } else if (action == u"account") {
        _showAccount();
    } else if (action == u"update" && _shell.updatesSupported()) {
        _showAccount();
        // The wait gives the account section time to be drawn before its check runs. The user may
        // leave the section or the shell may end meanwhile, so both are tested again, along with
        // the check, which can be empty.
        auto drawing = _afterNextFrame();
        co_await drawing;
        if (token.isAlive() && _shell.state._section == AppSection::settings && _shell.accountScreenCheck) {
            auto checking = _shell.accountScreenCheck();
            co_await checking;
        }
    }
}

} // namespace tarvo::app
