/*
 * Runs a support chat for a signed-in user or a guest: it loads the conversation, sends and
 * retries messages, answers issue feedback and fills the bubble list. Server answers from loads
 * and posts go through _applySnapshot, which merges them with the local messages, and _present
 * then rebuilds what the view reads. Requests are coroutines that can outlive the page, so what
 * they need after a wait sits in a shared Conversation, and page members are touched only after a
 * liveness check. Loading stays off until _initialize has read a guest's stored records.
 */
#include "features/support/support_chat_page.hpp"

#include "features/support/support_message_merge.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"

#include <algorithm>

namespace tarvo::app {

using control::SupportConversationSnapshot;
using control::SupportMessage;

namespace {

// Blank text counts as missing, so an id or token of spaces is never taken for a real one.
bool nonEmpty(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }

// Gives _post something to await when there is no flush action.
QCoro::Task<void> nothing() { co_return; }

} // namespace

// The part of the chat that requests may still use once the page is gone. Coroutines hold it by
// shared_ptr, and it has no pointer back to the page, so a message under way can finish after the
// page closes.
struct SupportChatPage::Conversation {
    std::shared_ptr<control::ControlApiClient> client;
    std::optional<QString> accessToken;
    bool guest = false;
    std::shared_ptr<const control::ControlCredentialStore> store;
    std::function<QCoro::Task<void>()> flush;
    std::function<void(std::int64_t)> onUnreadChanged;
    std::optional<QString> id;
    std::optional<QString> guestToken;
    bool markingRead = false;

    [[nodiscard]] control::SupportCredentials credentials() const {
        // A guest never presents the access token, which for a guest is absent or blank; only the
        // guest token identifies the conversation.
        return {guest ? std::nullopt : accessToken, guestToken};
    }
    // Takes over the snapshot's id and guest token where it has them.
    void adopt(const SupportConversationSnapshot &snapshot) {
        if (nonEmpty(snapshot.id)) {
            id = snapshot.id;
        }
        if (nonEmpty(snapshot.guestToken)) {
            guestToken = snapshot.guestToken;
        }
    }
    // The guest's records: the token first, then the conversation id, each when known.
    [[nodiscard]] QCoro::Task<void> saveGuestRecords() const {
        if (!store) {
            co_return;
        }
        if (nonEmpty(guestToken)) {
            auto saved = store->saveSupportGuestToken(*guestToken);
            co_await saved;
        }
        if (nonEmpty(id)) {
            auto saved = store->saveSupportGuestConversationId(*id);
            co_await saved;
        }
    }
    void reportUnread(std::int64_t count) const {
        if (onUnreadChanged) {
            onUnreadChanged(count);
        }
    }
};

SupportChatPage::SupportChatPage(SupportChatPageInputs inputs, SupportChatPageServices services, QObject *parent)
    : ui::PageController(services.language, *services.navigator, parent), _inputs(std::move(inputs)),
      _services(std::move(services)), _conversation(std::make_shared<Conversation>()),
      _bubbles(new SupportMessageListModel(this)), _snapshot(_inputs.initialSnapshot),
      _diagnosticId(_inputs.diagnosticId) {
    _conversation->client = _inputs.client;
    _conversation->accessToken = _inputs.accessToken;
    _conversation->guest = isPublic();
    _conversation->store = _inputs.credentialStore;
    _conversation->flush = _inputs.flushDiagnostics;
    _conversation->onUnreadChanged = _inputs.onUnreadChanged;
    if (_snapshot) {
        // Only the id is taken from the opener's snapshot; a guest's token comes from the store in
        // _initialize.
        _conversation->id = _snapshot->id;
        _messages = _snapshot->messages;
    }
    if (_services.telegramButton != nullptr) {
        _services.telegramButton->setParent(this);
    }
    if (_services.lifecycle != nullptr) {
        connect(_services.lifecycle, &ui::AppLifecycle::resumedChanged, this, [this](bool resumed) {
            if (resumed) {
                async::spawn(_load(true));
            }
        });
    }
    // Shows the opener's snapshot at once, before any request. Timer ticks and resume events that
    // arrive before _initialize is done do nothing, because _load returns until _initialized is
    // set.
    _present();
    async::spawn(_initialize());
    // Every 4 s from the opening, also while the application is in the background.
    _reloadTimer = _services.clock->periodic(kReloadPeriod, [this] { async::spawn(_load(true)); });
}

SupportChatPage::~SupportChatPage() = default;

bool SupportChatPage::isPublic() const { return !nonEmpty(_inputs.accessToken); }

std::optional<QString> SupportChatPage::conversationId() const { return _conversation->id; }
std::optional<QString> SupportChatPage::guestToken() const { return _conversation->guestToken; }

void SupportChatPage::setComposerText(const QString &text) {
    if (_composer != text) {
        _composer = text;
        emit composerTextChanged();
    }
}

bool SupportChatPage::canMarkRead() const {
    const ui::PageNavigator *pages = _services.navigator;
    // A page that is not in the stack counts as on top; one covered by another page does not, so
    // messages the user cannot see stay unread. Without a lifecycle object the application counts
    // as being in the foreground.
    const bool onTop = pages == nullptr || !pages->contains(this) || pages->isTop(this);
    return onTop && (_services.lifecycle == nullptr || _services.lifecycle->resumed());
}

QCoro::Task<void> SupportChatPage::_initialize() {
    const auto alive = _guard.token();
    // This copy keeps the conversation alive across the waits, even if the page is destroyed
    // meanwhile.
    const auto conversation = _conversation;
    if (conversation->guest && conversation->store) {
        try {
            auto readToken = conversation->store->readSupportGuestToken();
            auto token = co_await readToken;
            if (!alive) {
                co_return;
            }
            conversation->guestToken = std::move(token);
            // An id from the opener's snapshot takes precedence over the stored one.
            if (!conversation->id) {
                auto readId = conversation->store->readSupportGuestConversationId();
                auto id = co_await readId;
                if (!alive) {
                    co_return;
                }
                conversation->id = std::move(id);
            }
        } catch (...) {
            // A store that cannot be read holds nothing for this guest.
        }
        // A failed read skips the checks above and may end after the page is gone, so liveness is
        // tested again before any member is touched.
        if (!alive) {
            co_return;
        }
    }
    // Must be set before the call below, which would otherwise return without loading.
    _initialized = true;
    auto load = _load(false);
    co_await load;
}

// Reads the conversation and applies it. A silent load, from the timer or a return to the
// foreground, shows no loading state and keeps the current error until it ends; a load that is not
// silent clears the error first.
QCoro::Task<void> SupportChatPage::_load(bool silent) {
    if (!_initialized) {
        co_return;
    }
    const auto conversation = _conversation;
    if (conversation->guest && (!nonEmpty(conversation->id) || !nonEmpty(conversation->guestToken))) {
        // Nothing of this guest's is on the server yet.
        if (!silent) {
            _loading = false;
            _present();
        }
        co_return;
    }
    // One load at a time: a refresh that arrives while another runs is dropped, not queued. The
    // flag is cleared at the end after success and failure alike; the early returns in between
    // happen only when the page no longer exists.
    if (_loadInFlight) {
        co_return;
    }
    _loadInFlight = true;
    if (!silent) {
        // The loading state is for an empty chat; messages already shown stay visible during a
        // reload.
        _loading = _messages.empty();
        _error.reset();
    }
    _present();
    const auto alive = _guard.token();
    try {
        auto read = conversation->client->supportConversation(conversation->credentials(), conversation->id);
        const SupportConversationSnapshot snapshot = co_await read;
        if (!alive) {
            co_return;
        }
        _applySnapshot(snapshot);
        // Runs after _applySnapshot so that the id is the adopted one. markingRead is set before
        // the spawn, which keeps a second load from sending the same request while the first is
        // unanswered. If the page is covered now, a later load with unread messages does it.
        if (nonEmpty(conversation->id) && snapshot.unreadCount > 0 && !conversation->markingRead && canMarkRead()) {
            conversation->markingRead = true;
            async::spawn(_markRead(conversation, *conversation->id));
        }
    } catch (...) {
        if (!alive) {
            co_return;
        }
        // A background reload that fails leaves the shown conversation as it is.
        if (!silent || _messages.empty()) {
            _error = _friendlyError(std::current_exception());
        }
    }
    _loadInFlight = false;
    _loading = false;
    _present();
}

// Uses the conversation and no page member, so it can finish after the page is destroyed and still
// report the zero count. The id comes by value because the coroutine outlives the caller's
// expression.
QCoro::Task<void> SupportChatPage::_markRead(std::shared_ptr<Conversation> conversation, QString id) {
    try {
        auto mark = conversation->client->markSupportRead(conversation->credentials(), id);
        co_await mark;
        conversation->reportUnread(0);
    } catch (...) {
        // The next load tries again.
    }
    // Cleared after a failure too, or no later load could mark the conversation read.
    conversation->markingRead = false;
}

void SupportChatPage::_applySnapshot(const SupportConversationSnapshot &snapshot) {
    // These three values describe the view before the snapshot and must be taken before _messages
    // is replaced. A view that has not yet reported a scroll distance counts as being at the
    // newest end.
    const std::size_t shownBefore = _messages.size();
    const bool appliedBefore = std::exchange(_snapshotApplied, true);
    const bool atNewestEnd = !_scrollDistance || *_scrollDistance <= kNewestEndSlack;

    std::vector<SupportMessage> merged = mergeSupportMessages(snapshot.messages, _messages);

    _snapshot = snapshot;
    _conversation->adopt(snapshot);
    _messages = std::move(merged);
    if (_conversation->guest) {
        async::spawn(_conversation->saveGuestRecords());
    }
    _conversation->reportUnread(snapshot.unreadCount);
    // Follows new messages only for a reader who is already near the newest end. Going from 5
    // messages to 6 there scrolls; the same change while reading further up, an unchanged count,
    // or the first snapshot applied leaves the position alone.
    if (!_messages.empty() && appliedBefore && shownBefore > 0 && _messages.size() != shownBefore && atNewestEnd) {
        _scrollToEnd();
    }
    _present();
}

void SupportChatPage::send() {
    const QString text = _composer.trimmed();
    // While a message is being sent the call does nothing, and the typed text stays in the
    // composer.
    if (text.isEmpty() || _sending) {
        return;
    }
    setComposerText(QString());
    async::spawn(_send(text));
}

void SupportChatPage::sendQuick(const QString &prompt) {
    // Replaces whatever is in the composer, then takes the normal send path. Any prompt other than
    // "account" gives the connection text.
    setComposerText(_t(prompt == QLatin1String("account") ? QStringLiteral("support_quick_account")
                                                          : QStringLiteral("support_quick_connection")));
    send();
}

// Shows the message as pending before anything is sent, then posts it. Success replaces the list
// through the server's snapshot; failure marks this one bubble failed and leaves it there for
// retry.
QCoro::Task<void> SupportChatPage::_send(QString text) {
    const Instant now = _services.clock->now();
    SupportMessage local;
    local.id = QStringLiteral("local-") + QString::number(now.microseconds());
    // The local id is also the request id sent to the server, so a retry can repeat the same one.
    local.clientRequestId = local.id;
    local.role = QStringLiteral("user");
    local.body = text;
    local.status = QStringLiteral("pending");
    local.createdAt = now;
    local.diagnosticId = _diagnosticId;
    local.isLocal = true;
    const QString localId = local.id;
    auto messages = _messages;
    messages.push_back(local);
    _messages = std::move(messages);
    // Set before the first wait, so send() and retry() are refused until this message is settled.
    _sending = true;
    _error.reset();
    _scrollToEnd();
    _present();

    const auto alive = _guard.token();
    std::exception_ptr failure;
    try {
        auto post = _post({text, localId, std::nullopt, _diagnosticId});
        const auto answer = co_await post;
        if (!alive) {
            co_return;
        }
        if (answer) {
            _applySnapshot(*answer);
        }
        // The record is attached to one message only.
        _diagnosticId.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers the failure path, where the exception may arrive after the page has gone.
    if (!alive) {
        co_return;
    }
    if (failure) {
        _failMessages([&localId](const SupportMessage &m) { return m.id == localId; }, failure);
    }
    _sending = false;
    _present();
}

void SupportChatPage::retry(const QString &messageId) {
    const auto found = std::find_if(_messages.begin(), _messages.end(),
                                    [&](const SupportMessage &m) { return m.id == messageId && m.isLocal; });
    if (found != _messages.end() && !_sending) {
        // The message is passed by value, because _messages is replaced while the retry runs and
        // the iterator would no longer be valid.
        async::spawn(_retryMessage(*found));
    }
}

QCoro::Task<void> SupportChatPage::_retryMessage(SupportMessage message) {
    // Repeats the request id of the first attempt, or the message id when there is none, so that
    // both attempts name the same request.
    const QString requestId = nonEmpty(message.clientRequestId) ? *message.clientRequestId : message.id;
    // Matching on either id finds the bubble even if a reload has changed its id but kept the
    // request id.
    const auto matches = [id = message.id, requestId](const SupportMessage &m) {
        return m.id == id || m.clientRequestId == requestId;
    };
    _sending = true;
    _error.reset();
    auto messages = _messages;
    for (auto &shown : messages) {
        if (matches(shown)) {
            shown = shown.copyWith(QStringLiteral("pending"), std::nullopt, true);
        }
    }
    _messages = std::move(messages);
    _present();

    const auto alive = _guard.token();
    std::exception_ptr failure;
    try {
        auto post = _post({message.body, requestId, std::nullopt, message.diagnosticId});
        const auto answer = co_await post;
        if (!alive) {
            co_return;
        }
        if (answer) {
            _applySnapshot(*answer);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        _failMessages(matches, failure);
    }
    _sending = false;
    _present();
}

// The steps depend on their order: flush the diagnostic record, make sure a conversation exists,
// then send. An exception in any of them reaches the caller, which marks the message failed; if
// the flush throws, nothing has been sent.
QCoro::Task<std::optional<SupportConversationSnapshot>> SupportChatPage::_post(control::SupportMessageDraft draft) {
    const auto alive = _guard.token();
    const auto conversation = _conversation;
    if (draft.diagnosticId) {
        // The server must hold the record before the message that names it.
        auto flush = conversation->flush ? conversation->flush() : nothing();
        co_await flush;
    }
    auto ensure = _ensureConversation(this, alive, conversation);
    co_await ensure;
    // Read only now, since _ensureConversation may just have created the conversation.
    draft.conversationId = conversation->id;
    auto post = conversation->client->sendSupportMessage(conversation->credentials(), std::move(draft));
    auto answer = co_await post;
    // The message has been sent, but with the page closed there is nowhere to apply the answer, so
    // the caller gets none.
    if (!alive) {
        co_return std::nullopt;
    }
    co_return answer;
}

// Creates a conversation when there is no usable one. The page pointer may dangle after the wait
// and is used only while the token is alive; everything else goes through the shared conversation.
QCoro::Task<void> SupportChatPage::_ensureConversation(SupportChatPage *page, async::LivenessGuard::Token alive,
                                                       std::shared_ptr<Conversation> conversation) {
    // A guest's conversation id without its token reads nothing: such a guest starts anew.
    if (nonEmpty(conversation->id) && (!conversation->guest || nonEmpty(conversation->guestToken))) {
        co_return;
    }
    auto create = conversation->client->createSupportConversation(conversation->credentials());
    const SupportConversationSnapshot snapshot = co_await create;
    if (alive) {
        page->_applySnapshot(snapshot);
    } else {
        // The page has closed: the message still goes to the conversation made for it.
        conversation->adopt(snapshot);
    }
    // Both branches above have adopted the snapshot, so a missing id here means that the server's
    // answer had none.
    if (!nonEmpty(conversation->id)) {
        throw ControlApiException(QStringLiteral("invalid_response"), QStringLiteral("客服会话创建失败。"));
    }
    if (conversation->guest) {
        if (!nonEmpty(conversation->guestToken)) {
            throw ControlApiException(QStringLiteral("invalid_response"), QStringLiteral("客服会话令牌缺失。"));
        }
        // Awaited, so a guest's message goes out only after the records that lead back to its
        // conversation are stored. If saving throws, the send fails; without a store this returns
        // at once.
        auto saved = conversation->saveGuestRecords();
        co_await saved;
    }
}

// Puts the same text on the page and on each matching message. It does not call _present, so the
// caller must do so afterwards.
void SupportChatPage::_failMessages(const std::function<bool(const SupportMessage &)> &matches,
                                    std::exception_ptr error) {
    const QString text = _friendlyError(std::move(error));
    _error = text;
    auto messages = _messages;
    for (auto &shown : messages) {
        if (matches(shown)) {
            shown = shown.copyWith(QStringLiteral("failed"), text);
        }
    }
    _messages = std::move(messages);
}

void SupportChatPage::feedback(bool resolved) {
    if (const control::SupportIssue *issue = _issue()) {
        // The issue is copied into the coroutine, because the pointer refers into _snapshot, which
        // a load can replace during the wait.
        async::spawn(_feedback(*issue, resolved));
    }
}

QCoro::Task<void> SupportChatPage::_feedback(control::SupportIssue issue, bool resolved) {
    const auto conversation = _conversation;
    if (!nonEmpty(conversation->id) || issue.id.isEmpty()) {
        co_return;
    }
    const auto alive = _guard.token();
    const QString id = *conversation->id;
    const QString answerText = _t(resolved ? QStringLiteral("support_feedback_yes") : QStringLiteral("support_feedback_no"));
    // The error is recorded rather than handled in the catch block, because C++ does not allow
    // co_await inside a handler and the fallback below has to wait for a request.
    std::exception_ptr failure;
    bool notFound = false;
    try {
        auto sent = conversation->client->sendSupportIssueFeedback(conversation->credentials(), id, issue.id, resolved);
        co_await sent;
    } catch (const ControlApiException &e) {
        failure = std::current_exception();
        notFound = e.httpStatus() == 404;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (alive) {
            _showFeedbackSaved();
            // Reloads so that the shown issue reflects the answer just given.
            auto load = _load(false);
            co_await load;
        }
        co_return;
    }
    if (notFound) {
        // A server without the feedback route gets the answer as an ordinary message, with a
        // request id of its own per issue and answer.
        try {
            // Issue "42" answered with yes gives "feedback-42-yes", so repeating the same answer
            // repeats the id, while the opposite answer gets another.
            const QString requestId =
                QStringLiteral("feedback-%1-%2").arg(issue.id, resolved ? QStringLiteral("yes") : QStringLiteral("no"));
            auto post = conversation->client->sendSupportMessage(conversation->credentials(),
                                                                 {answerText, requestId, id, std::nullopt});
            const SupportConversationSnapshot answer = co_await post;
            if (alive) {
                _applySnapshot(answer);
                _showFeedbackSaved();
            }
            co_return;
        } catch (...) {
        }
    }
    if (alive) {
        // Shows the first error, also when the fallback message failed after it.
        _error = _friendlyError(failure);
        _present();
    }
}

void SupportChatPage::_showFeedbackSaved() {
    if (_services.notices != nullptr) {
        _services.notices->showAppNotice(_t(QStringLiteral("support_feedback_saved")));
    }
}

void SupportChatPage::removeDiagnostic() {
    // Affects the next message only; messages already in the list keep the id they were created
    // with.
    _diagnosticId.reset();
    _present();
}

void SupportChatPage::refresh() { async::spawn(_load(false)); }

void SupportChatPage::setScrollDistance(qreal distance) {
    _scrollDistance = std::max<qreal>(0, distance);
    // Uses the same slack as _applySnapshot, so once a distance is known the jump button shows
    // just when new messages would not scroll the list. The signal goes out only when this flips,
    // not on every scroll step.
    const bool jump = !_messages.empty() && *_scrollDistance > kNewestEndSlack;
    if (jump != _showJumpToLatest) {
        _showJumpToLatest = jump;
        emit changed();
    }
}

void SupportChatPage::_scrollToEnd() { emit scrollToEndRequested(); }

// Only the first issue is shown. The pointer refers into _snapshot and is valid until the next
// snapshot is applied, so callers must not keep it across a wait.
const control::SupportIssue *SupportChatPage::_issue() const {
    return _snapshot && !_snapshot->issues.empty() ? &_snapshot->issues.front() : nullptr;
}

bool SupportChatPage::issueResolved() const {
    const auto *issue = _issue();
    return issue != nullptr && issue->isResolved();
}

QString SupportChatPage::issueStatus() const {
    const auto *issue = _issue();
    return issue == nullptr ? QString() : _t(supportIssueStatusKey(*issue));
}

QString SupportChatPage::issueTitle() const {
    const auto *issue = _issue();
    if (issue == nullptr) {
        return {};
    }
    // An issue without a title shows its status text in that place.
    return issue->title.isEmpty() ? issueStatus() : issue->title;
}

QString SupportChatPage::issueSummary() const {
    const auto *issue = _issue();
    return issue == nullptr ? QString() : issue->summary;
}

QString SupportChatPage::diagnosticText() const {
    return _diagnosticId ? supportDiagnosticText(_snapshot, *_diagnosticId, [this](const QString &k) { return _t(k); })
                         : QString();
}

QVariantMap SupportChatPage::texts() const {
    const auto t = [this](const char *key) { return _t(QString::fromLatin1(key)); };
    return {{QStringLiteral("emptyTitle"), t("support_empty_title")},
            {QStringLiteral("emptyHint"), t("support_empty_hint")},
            {QStringLiteral("quickConnection"), t("support_quick_connection")},
            {QStringLiteral("quickAccount"), t("support_quick_account")},
            {QStringLiteral("inputHint"), t("support_input_hint")},
            {QStringLiteral("jumpToLatest"), t("support_jump_to_latest")},
            {QStringLiteral("retry"), t("retry")},
            {QStringLiteral("feedbackYes"), t("support_feedback_yes")},
            {QStringLiteral("feedbackNo"), t("support_feedback_no")},
            {QStringLiteral("removeDiagnostic"), t("support_remove_diagnostic")}};
}

// The opener's lookup has priority; without one the page controller's own texts are used.
QString SupportChatPage::_t(const QString &key) const { return _inputs.t ? _inputs.t(key) : t(key); }

void SupportChatPage::_present() {
    // One instant serves the card and all the bubbles, so statuses that depend on time agree
    // within one pass.
    const Instant now = _services.clock->now();
    _assistant = supportAssistantCard(_snapshot, _messages, now);
    const SupportTextLookup lookup = [this](const QString &key) { return _t(key); };
    std::vector<SupportBubble> bubbles;
    bubbles.reserve(_messages.size());
    // Walks the list backwards, so the message _send appended last becomes row 0.
    for (auto it = _messages.rbegin(); it != _messages.rend(); ++it) {
        const SupportMessage &message = *it;
        // The same isLocal condition as in retry(), so a bubble offers a retry only where retry()
        // can find the message.
        const bool retryable = message.isFailed() && message.isLocal;
        const auto status = supportBubbleStatusKey(message, retryable, now);
        bubbles.push_back({.id = message.id,
                           .body = message.body,
                           .user = message.isUser(),
                           .time = supportMessageTime(message.createdAt, _services.zone),
                           .pending = message.isPending(),
                           .failed = message.isFailed(),
                           .retryable = retryable,
                           .statusLine = status ? _t(*status) : QString(),
                           .statusTone = supportBubbleStatusTone(message, now),
                           .failureText = supportFailureText(message, text().language(), lookup).value_or(QString())});
    }
    // The rows are replaced before the signal, so a view reacting to changed() already reads the
    // new ones.
    _bubbles->setRows(std::move(bubbles));
    emit changed();
}

} // namespace tarvo::app
