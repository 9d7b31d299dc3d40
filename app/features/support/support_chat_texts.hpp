#pragma once

#include <QString>
#include <QTimeZone>

#include "domain/control/support_models.hpp"
#include "ui/app_language.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <vector>

// What the support chat shows for a conversation state: the keys of its texts, their tones and
// icons. Everything here is computed from values, so the page recomputes it at each change and no
// view reads the clock.
namespace tarvo::app {

using SupportTextLookup = std::function<QString(const QString &key)>;

// The header's status line: a closed conversation, else the assistant's state, else the subtitle.
[[nodiscard]] QString supportStatusLineKey(const std::optional<control::SupportConversationSnapshot> &snapshot);

// The card of the automatic assistant; none while it is ready and no message is pending.
struct SupportAssistantCard {
    QString textKey;
    QString icon; // "chat-unread", "cloud-off", "hourglass", "retry" or "pause"
    QString tone; // "information" or "warning"
    bool operator==(const SupportAssistantCard &) const = default;
};
[[nodiscard]] std::optional<SupportAssistantCard>
supportAssistantCard(const std::optional<control::SupportConversationSnapshot> &snapshot,
                     const std::vector<control::SupportMessage> &messages, Instant now);

// The status line under a bubble (`retryable`: the page offers to send it again), and its tone:
// "information" for a delayed or retried message, "danger" for a failed one, else "muted".
[[nodiscard]] std::optional<QString> supportBubbleStatusKey(const control::SupportMessage &message, bool retryable,
                                                            Instant now);
[[nodiscard]] QString supportBubbleStatusTone(const control::SupportMessage &message, Instant now);
// The failure text of a failed message: a known assistant failure by its key, else the server's
// (or the page's) error after the localised prefix. None for other messages.
[[nodiscard]] std::optional<QString> supportFailureText(const control::SupportMessage &message,
                                                        ui::AppLanguage language, const SupportTextLookup &t);

// The issue's status by exact comparison.
[[nodiscard]] QString supportIssueStatusKey(const control::SupportIssue &issue);
// The diagnostic card's line, with the attached record's error code (else its result) when the
// snapshot lists it.
[[nodiscard]] QString supportDiagnosticText(const std::optional<control::SupportConversationSnapshot> &snapshot,
                                            const QString &diagnosticId, const SupportTextLookup &t);

// The error card's key for a failure of a support call.
[[nodiscard]] QString supportFriendlyErrorKey(std::exception_ptr error);

// "HH:MM" of `at` in `zone`, on the 24-hour clock.
[[nodiscard]] QString supportMessageTime(Instant at, const QTimeZone &zone);

} // namespace tarvo::app
