#pragma once

#include "features/support/support_chat_page_inputs.hpp"
#include "features/support/support_message_list_model.hpp"

#include "base/async/liveness_guard.hpp"
#include "base/time/clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_notice.hpp"
#include "ui/screen_controller.hpp"

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::app {

// What the chat needs of the window around it.
struct SupportChatPageServices {
    Clock *clock = nullptr; // reloads, message times and delays
    ui::PageNavigator *navigator = nullptr;
    // The application's lifecycle; none: no state reported, the page counts as seen.
    const ui::AppLifecycle *lifecycle = nullptr;
    // Where the short notice after feedback appears; may be none.
    ui::AppNoticeHost *notices = nullptr;
    const ui::LanguageScope *language = nullptr;
    // The frame's messenger button (the screens' SupportTelegramButton); the page takes ownership.
    QObject *telegramButton = nullptr;
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// The support chat: the conversation of a signed-in user or a guest, reloaded every 4 s while the
// page is open, with sending, retrying, issue feedback, read marks and the guest's stored records.
// The page is open while this controller exists (the navigator deletes it when the page closes);
// work that outlives it finishes its requests and touches nothing of it. Nothing it exposes to the
// view throws.
class SupportChatPage : public ui::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Pushed by the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Support/SupportChatPage.qml")
    Q_PROPERTY(tarvo::app::SupportMessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(QObject *telegramButton READ telegramButton CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool hasMessages READ hasMessages NOTIFY changed)
    Q_PROPERTY(bool showJumpToLatest READ showJumpToLatest NOTIFY changed)
    Q_PROPERTY(QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool headerSpinning READ headerSpinning NOTIFY changed)
    Q_PROPERTY(bool assistantShown READ assistantShown NOTIFY changed)
    Q_PROPERTY(QString assistantTitle READ assistantTitle NOTIFY changed)
    Q_PROPERTY(QString assistantText READ assistantText NOTIFY changed)
    Q_PROPERTY(QString assistantIcon READ assistantIcon NOTIFY changed)
    Q_PROPERTY(QString assistantTone READ assistantTone NOTIFY changed)
    Q_PROPERTY(bool issueShown READ issueShown NOTIFY changed)
    Q_PROPERTY(bool issueResolved READ issueResolved NOTIFY changed)
    Q_PROPERTY(QString issueTitle READ issueTitle NOTIFY changed)
    Q_PROPERTY(QString issueStatus READ issueStatus NOTIFY changed)
    Q_PROPERTY(QString issueSummary READ issueSummary NOTIFY changed)
    Q_PROPERTY(bool diagnosticShown READ diagnosticShown NOTIFY changed)
    Q_PROPERTY(QString diagnosticText READ diagnosticText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed) // empty: no error card
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

public:
    static constexpr Duration kReloadPeriod = std::chrono::seconds(4);
    // Farther than this from the newest end, the list shows the jump button and stays put.
    static constexpr qreal kNewestEndSlack = 80;

    SupportChatPage(SupportChatPageInputs inputs, SupportChatPageServices services, QObject *parent = nullptr);
    ~SupportChatPage() override;

    [[nodiscard]] bool isPublic() const;
    [[nodiscard]] SupportMessageListModel *messages() const noexcept { return _bubbles; }
    [[nodiscard]] QObject *telegramButton() const noexcept { return _services.telegramButton; }
    [[nodiscard]] bool loading() const noexcept { return _loading; }
    [[nodiscard]] bool sending() const noexcept { return _sending; }
    [[nodiscard]] bool loadInFlight() const noexcept { return _loadInFlight; }
    [[nodiscard]] bool hasMessages() const noexcept { return !_messages.empty(); }
    [[nodiscard]] bool showJumpToLatest() const noexcept { return _showJumpToLatest; }
    [[nodiscard]] const QString &composerText() const noexcept { return _composer; }
    void setComposerText(const QString &text);
    [[nodiscard]] QString title() const { return _t(QStringLiteral("support_title")); }
    [[nodiscard]] QString statusLine() const { return _t(supportStatusLineKey(_snapshot)); }
    [[nodiscard]] bool headerSpinning() const noexcept { return _loading && !_messages.empty(); }
    [[nodiscard]] bool assistantShown() const noexcept { return _assistant.has_value(); }
    [[nodiscard]] QString assistantTitle() const { return _t(QStringLiteral("support_received")); }
    [[nodiscard]] QString assistantText() const { return _assistant ? _t(_assistant->textKey) : QString(); }
    [[nodiscard]] QString assistantIcon() const { return _assistant ? _assistant->icon : QString(); }
    [[nodiscard]] QString assistantTone() const { return _assistant ? _assistant->tone : QString(); }
    [[nodiscard]] bool issueShown() const { return _issue() != nullptr; }
    [[nodiscard]] bool issueResolved() const;
    [[nodiscard]] QString issueTitle() const;
    [[nodiscard]] QString issueStatus() const;
    [[nodiscard]] QString issueSummary() const;
    [[nodiscard]] bool diagnosticShown() const noexcept { return _diagnosticId.has_value(); }
    [[nodiscard]] QString diagnosticText() const;
    [[nodiscard]] QString error() const { return _error.value_or(QString()); }
    // The fixed texts of the view by name ("emptyTitle", "inputHint", "retry", ...).
    [[nodiscard]] QVariantMap texts() const;

    // State as the logic sees it.
    [[nodiscard]] const std::vector<control::SupportMessage> &messageList() const noexcept { return _messages; }
    [[nodiscard]] const std::optional<control::SupportConversationSnapshot> &snapshot() const noexcept {
        return _snapshot;
    }
    [[nodiscard]] std::optional<QString> conversationId() const;
    [[nodiscard]] std::optional<QString> guestToken() const;
    [[nodiscard]] const std::optional<QString> &diagnosticId() const noexcept { return _diagnosticId; }
    [[nodiscard]] bool canMarkRead() const;

    // Pull-to-refresh and the error card's retry button.
    Q_INVOKABLE void refresh();
    // The send button and the composer's submit action.
    Q_INVOKABLE void send();
    // A quick prompt of the empty state: "connection" or "account".
    Q_INVOKABLE void sendQuick(const QString &prompt);
    // The retry button of a failed local copy.
    Q_INVOKABLE void retry(const QString &messageId);
    // The issue card's buttons.
    Q_INVOKABLE void feedback(bool resolved);
    // The diagnostic card's close button: the next message goes without the record.
    Q_INVOKABLE void removeDiagnostic();
    // The jump button.
    Q_INVOKABLE void jumpToLatest() { _scrollToEnd(); }
    // The list reports where it stands: `distance` pixels from its newest end.
    Q_INVOKABLE void setScrollDistance(qreal distance);

signals:
    void composerTextChanged();
    // The view scrolls to the newest end, after its next frame, in 180 ms.
    void scrollToEndRequested();

private:
    // Where the conversation stands: shared with running work, which keeps writing to it (and
    // storing a guest's records) after the page has closed.
    struct Conversation;

    [[nodiscard]] QCoro::Task<void> _initialize();
    [[nodiscard]] QCoro::Task<void> _load(bool silent);
    void _applySnapshot(const control::SupportConversationSnapshot &snapshot);
    [[nodiscard]] static QCoro::Task<void> _markRead(std::shared_ptr<Conversation> conversation, QString id);
    [[nodiscard]] QCoro::Task<void> _send(QString text);
    [[nodiscard]] QCoro::Task<void> _retryMessage(control::SupportMessage message);
    // Posts a message, first flushing diagnostics when it names a record and creating the
    // conversation when there is none; answers the server's snapshot, or none once the page has
    // closed. With `currentRecord` (a new message) the record attached is the page's one as it is
    // once the flush has ended, so a record removed meanwhile goes with no message; a retry keeps
    // the draft's own.
    [[nodiscard]] QCoro::Task<std::optional<control::SupportConversationSnapshot>>
    _post(control::SupportMessageDraft draft, bool currentRecord);
    [[nodiscard]] static QCoro::Task<void> _ensureConversation(SupportChatPage *page, async::LivenessGuard::Token alive,
                                                               std::shared_ptr<Conversation> conversation);
    [[nodiscard]] QCoro::Task<void> _feedback(control::SupportIssue issue, bool resolved);
    void _failMessages(const std::function<bool(const control::SupportMessage &)> &matches, std::exception_ptr error);
    [[nodiscard]] QString _friendlyError(std::exception_ptr error) const { return _t(supportFriendlyErrorKey(error)); }
    void _scrollToEnd();
    void _showFeedbackSaved();
    [[nodiscard]] const control::SupportIssue *_issue() const;
    [[nodiscard]] QString _t(const QString &key) const;
    // Recomputes what is shown against the current time and tells the view.
    void _present();

    SupportChatPageInputs _inputs;
    SupportChatPageServices _services;
    std::shared_ptr<Conversation> _conversation;
    SupportMessageListModel *_bubbles;
    std::unique_ptr<Timer> _reloadTimer;
    QString _composer;
    std::optional<qreal> _scrollDistance; // none until the list reports its position
    std::optional<control::SupportConversationSnapshot> _snapshot;
    std::vector<control::SupportMessage> _messages; // oldest first
    std::optional<QString> _diagnosticId;
    std::optional<QString> _error;
    std::optional<SupportAssistantCard> _assistant;
    bool _loading = true;
    bool _sending = false;
    bool _loadInFlight = false; // one conversation read at a time
    bool _initialized = false;
    bool _showJumpToLatest = false;
    bool _snapshotApplied = false;
    async::LivenessGuard _guard;
};

} // namespace tarvo::app
