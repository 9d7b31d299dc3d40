/*
 * Keeps the support conversation snapshot in the shell's state up to date and opens the chat page.
 * The poll timer and the closing of that page both go through refreshSupportSilently to
 * refreshSupport, which joins a running fetch or starts _refresh. The generation and session
 * captured at the start decide whether an answer may still be stored. Coroutines take a token from
 * the shell before they wait and test it before they touch the shell again.
 */
#include "main/shell/support_flow.hpp"

#include "main/shell/remembered_run.hpp"
#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"

#include <chrono>

namespace tarvo::app {

using control::ControlSession;
using control::SupportConversationSnapshot;

namespace {
constexpr Duration kSupportPollPeriod = std::chrono::seconds(5);
}

// A URL of blanks counts as none. A signed-in user passes without one, because the session brings
// its own client.
bool SupportFlow::_reachable() const {
    return _shell.signedIn() || !_shell.inputs.controlBaseUrl.trimmed().isEmpty();
}

SupportConversationSnapshot SupportFlow::_currentOrEmpty() const {
    return _shell.state._supportSnapshot.value_or(SupportConversationSnapshot::empty(_shell.now()));
}

QCoro::Task<SupportConversationSnapshot> SupportFlow::refreshSupport() {
    auto &state = _shell.state;
    // The future is copied because _refresh empties this slot while the callers that joined are
    // still waiting. The test comes before the logout test, so a fetch already running is joined
    // even during a logout.
    if (state._supportRefreshTask) {
        const async::Future<SupportConversationSnapshot> joined = *state._supportRefreshTask;
        co_return co_await joined;
    }
    if (state._loggingOut || !_reachable()) {
        co_return _currentOrEmpty();
    }
    // Read before the first wait: if the state's number moves on meanwhile, _refresh finds its
    // copy outdated and stores nothing.
    const int generation = state._supportGeneration;
    auto refreshing = runRemembered(state._supportRefreshTask, _refresh(_shell.inputs.session, generation));
    co_return co_await refreshing;
}

QCoro::Task<SupportConversationSnapshot> SupportFlow::_refresh(std::optional<ControlSession> session, int generation) {
    const auto token = _shell.token();
    auto &state = _shell.state;
    // The token is tested first, since the other two tests read the shell.
    const auto current = [&] {
        return token.isAlive() && state._supportGeneration == generation && _isCurrentSession(session);
    };
    std::optional<SupportConversationSnapshot> answer;
    std::exception_ptr failure;
    try {
        std::shared_ptr<control::ControlApiClient> client;
        control::SupportCredentials credentials;
        std::optional<QString> conversationId;
        bool known = true;
        if (session) {
            client = session->client;
            credentials.accessToken = session->accessToken;
        } else {
            // Held in this coroutine's frame, so the records outlive both reads below.
            const HeldRecords held = _shell.held();
            auto readingToken = held.records.readSupportGuestToken();
            const std::optional<QString> guestToken = co_await readingToken;
            auto readingId = held.records.readSupportGuestConversationId();
            conversationId = co_await readingId;
            known = guestToken && !guestToken->isEmpty() && conversationId && !conversationId->isEmpty();
            credentials.guestToken = guestToken;
            // The shell may have gone during the two reads; a null client then skips the fetch.
            client = token.isAlive() ? _shell.inputs.controlClient : nullptr;
        }
        // A guest without a stored conversation has nothing to fetch.
        if (known && client) {
            auto fetching = client->supportConversation(credentials, conversationId);
            const SupportConversationSnapshot fetched = co_await fetching;
            // An outdated answer is dropped, and the caller gets the snapshot the state holds by
            // now.
            if (current()) {
                state._supportRefreshedAt = _shell.now();
                state._supportSnapshot = fetched;
                _shell.viewUpdate();
                answer = fetched;
            }
        }
    } catch (...) {
        // Kept until the slot below is cleared; otherwise later callers would go on joining a
        // finished fetch.
        failure = std::current_exception();
    }
    if (token.isAlive()) {
        // After a change of generation the slot may already hold a newer fetch, which must stay.
        if (state._supportGeneration == generation) {
            state._supportRefreshTask.reset();
        }
        if (!answer) {
            answer = _currentOrEmpty();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The default snapshot is reached only when the shell is gone; a living one has filled the
    // answer above.
    co_return answer.value_or(SupportConversationSnapshot{});
}

void SupportFlow::refreshSupportSilently() {
    async::spawn([this, token = _shell.token()]() -> QCoro::Task<void> {
        if (!token.isAlive()) {
            co_return;
        }
        try {
            auto refreshing = refreshSupport();
            co_await refreshing;
        } catch (...) {
            // Background refreshes fail silently.
        }
    });
}

void SupportFlow::startSupportPolling() {
    auto &state = _shell.state;
    // Dropping the old timer first means a repeated call restarts the polling instead of doubling
    // it, and a call while nothing is reachable ends it.
    state._supportPollTimer.reset();
    if (!_reachable()) {
        return;
    }
    // A tick during a fetch joins it, so a fetch of 12 seconds absorbs the ticks that fall within
    // it and requests do not pile up.
    state._supportPollTimer = _shell.services.clock->periodic(kSupportPollPeriod, [this, token = _shell.token()] {
        if (token.isAlive()) {
            refreshSupportSilently();
        }
    });
}

// A guest's work is outdated as soon as somebody signs in.
bool SupportFlow::_isCurrentSession(const std::optional<ControlSession> &session) const {
    return session ? _shell.control.isCurrentNotificationSession(*session) : !_shell.signedIn();
}

// Works before the first fetch too: the count is then laid over an empty snapshot, which is
// stored.
void SupportFlow::setUnreadCount(std::int64_t unread) {
    _shell.state._supportSnapshot = _currentOrEmpty().copyWith(unread);
    _shell.viewUpdate();
}

void SupportFlow::pushSupport(std::optional<QString> diagnosticId) {
    if (_shell.state._loggingOut) {
        return;
    }
    const auto &session = _shell.inputs.session;
    const std::shared_ptr<control::ControlApiClient> client =
        session                                           ? session->client
        : !_shell.inputs.controlBaseUrl.trimmed().isEmpty() ? _shell.inputs.controlClient
                                                            : nullptr;
    if (!client) {
        _shell.connection.showNotice(_shell.text(QStringLiteral("support_unavailable")), ui::AppNoticeTone::info);
        return;
    }
    const auto token = _shell.token();
    // The page acts for the session it was opened for (or the guest it was opened as), never for
    // one handed over since.
    const auto current = [this, token, opened = session] { return token.isAlive() && _isCurrentSession(opened); };
    // The store pointer shares ownership of the whole holder while pointing at the records inside
    // it, so the holder lives as long as the page keeps the store.
    const auto held = std::make_shared<HeldRecords>(HeldRecords{_shell.services.secureStore});
    SupportChatPageInputs inputs;
    inputs.client = client;
    inputs.accessToken = session ? std::optional(session->accessToken) : std::nullopt;
    inputs.t = _shell.textLookup();
    inputs.diagnosticId = std::move(diagnosticId);
    inputs.initialSnapshot = _shell.state._supportSnapshot;
    inputs.credentialStore = std::shared_ptr<const control::ControlCredentialStore>(held, &held->records);
    inputs.flushDiagnostics = [current, shell = &_shell]() -> QCoro::Task<void> {
        if (current()) {
            auto flushing = shell->diagnostics.flushDiagnostics();
            co_await flushing;
        }
    };
    inputs.onUnreadChanged = [this, current](std::int64_t unread) {
        if (current()) {
            setUnreadCount(unread);
        }
    };
    const PushedPage page = _shell.pages().pushSupportChat(std::move(inputs));
    // Fetches at once instead of waiting for the next tick, as the page may have changed the
    // conversation or left a guest's first token and id.
    page.closed.onSettled([this, token] {
        if (token.isAlive()) {
            refreshSupportSilently();
        }
    });
}

} // namespace tarvo::app
