/*
 * Turns conversation snapshots, message states and caught exceptions into text keys, icon names
 * and tones. Most functions return a key that the caller still has to look up; the failure and
 * diagnostic texts take the lookup and return finished wording. No state is kept between calls
 * beyond constant tables, and the time arrives as `now`, so a caller must ask again for a pending
 * message to turn into a delayed one. Assistant states and message error codes are trimmed and
 * lower-cased before comparison, while conversation status, issue status and exception codes must
 * match exactly.
 */
#include "features/support/support_chat_texts.hpp"

#include "base/errors/control_api_exception.hpp"
#include "ui/app_text_context.hpp"

#include <QDateTime>

#include <algorithm>
#include <array>

namespace tarvo::app {
namespace {

using control::SupportConversationSnapshot;
using control::SupportMessage;

QString trimmedLower(const QString &text) { return text.trimmed().toLower(); }

// A missing snapshot counts as "ready", so before the first load only the messages decide whether
// a card appears. A snapshot with a blank state yields an empty string, which is not "ready".
QString aiStateOf(const std::optional<SupportConversationSnapshot> &snapshot) {
    return snapshot ? trimmedLower(snapshot->aiState) : QStringLiteral("ready");
}

} // namespace

QString supportStatusLineKey(const std::optional<SupportConversationSnapshot> &snapshot) {
    if (!snapshot) {
        return QStringLiteral("support_subtitle");
    }
    if (snapshot->status == QLatin1String("closed")) {
        return QStringLiteral("support_closed");
    }
    // Words must be lower case, because the state is lowered before it is compared: " Queued "
    // matches "queued", but an entry written "Queued" would never match.
    static const std::array<std::pair<const char *, const char *>, 7> byState{{
        {"unavailable", "support_ai_unavailable"},
        {"processing", "support_ai_processing"},
        {"queued", "support_ai_queued"},
        {"retrying", "support_ai_retrying"},
        {"attention", "support_ai_attention"},
        {"disabled", "support_ai_disabled"},
        {"delayed", "support_delayed"},
    }};
    const QString state = trimmedLower(snapshot->aiState);
    for (const auto &[word, key] : byState) {
        if (state == QLatin1String(word)) {
            return QString::fromLatin1(key);
        }
    }
    // Consulted only when the assistant's state matched nothing above: "needs_attention" with
    // state "queued" shows support_ai_queued, with state "ready" support_delayed.
    if (snapshot->status == QLatin1String("needs_attention")) {
        return QStringLiteral("support_delayed");
    }
    return QStringLiteral("support_subtitle");
}

std::optional<SupportAssistantCard> supportAssistantCard(const std::optional<SupportConversationSnapshot> &snapshot,
                                                         const std::vector<SupportMessage> &messages, Instant now) {
    const QString state = aiStateOf(snapshot);
    const bool pending = std::any_of(messages.begin(), messages.end(), [](const auto &m) { return m.isPending(); });
    if (state == QLatin1String("ready") && !pending) {
        return std::nullopt;
    }
    const auto card = [](const char *key, const char *icon, const char *tone = "information") {
        return SupportAssistantCard{QString::fromLatin1(key), QString::fromLatin1(icon), QString::fromLatin1(tone)};
    };
    // A message is pending here, since "ready" without one returned above. One delayed message is
    // enough to change the text of the whole card, even if the other pending ones are recent.
    if (state == QLatin1String("ready")) {
        const bool delayed = std::any_of(messages.begin(), messages.end(),
                                         [now](const auto &m) { return m.isPending() && m.isDelayed(now); });
        return card(delayed ? "support_message_delayed" : "support_message_pending", "chat-unread");
    }
    // Holds the same words and keys as the table in supportStatusLineKey. A state added to only
    // one of them leaves the header and the card telling different things.
    static const std::array<std::tuple<const char *, const char *, const char *, const char *>, 7> byState{{
        {"unavailable", "support_ai_unavailable", "cloud-off", "warning"},
        {"attention", "support_ai_attention", "cloud-off", "warning"},
        {"processing", "support_ai_processing", "hourglass", "information"},
        {"queued", "support_ai_queued", "chat-unread", "information"},
        {"retrying", "support_ai_retrying", "retry", "information"},
        {"delayed", "support_delayed", "retry", "information"},
        {"disabled", "support_ai_disabled", "pause", "information"},
    }};
    for (const auto &[word, key, icon, tone] : byState) {
        if (state == QLatin1String(word)) {
            return card(key, icon, tone);
        }
    }
    // An unknown or blank state ends here, so the card shows even when no message is pending.
    return card("support_message_pending", "chat-unread");
}

// The order decides when several states hold at once: a scheduled retry hides the failure, and a
// failure hides the pending text. A message in none of these states has no status line.
std::optional<QString> supportBubbleStatusKey(const SupportMessage &message, bool retryable, Instant now) {
    if (message.isRetryScheduled()) {
        return QStringLiteral("support_message_retrying");
    }
    if (message.isFailed()) {
        return retryable ? QStringLiteral("support_message_failed_retry")
                         : QStringLiteral("support_message_failed_auto");
    }
    if (!message.isPending()) {
        return std::nullopt;
    }
    return message.isDelayed(now) ? QStringLiteral("support_message_delayed")
                                  : QStringLiteral("support_message_pending");
}

// Retry and delay are tested before failure, so a failed message with a scheduled retry gets
// "information" rather than "danger", in step with its retrying text.
QString supportBubbleStatusTone(const SupportMessage &message, Instant now) {
    if (message.isRetryScheduled() || message.isDelayed(now)) {
        return QStringLiteral("information");
    }
    return message.isFailed() ? QStringLiteral("danger") : QStringLiteral("muted");
}

std::optional<QString> supportFailureText(const SupportMessage &message, ui::AppLanguage language,
                                          const SupportTextLookup &t) {
    if (!message.isFailed()) {
        return std::nullopt;
    }
    // A missing code becomes an empty string, matches none of the known codes and leaves the
    // decision to the error text. A known code wins over that text: with "timeout", the server's
    // wording is not shown.
    const QString code = trimmedLower(message.errorCode.value_or(QString()));
    if (code == QLatin1String("ai_not_configured") || code == QLatin1String("model_not_configured") ||
        code == QLatin1String("provider_unavailable") || code == QLatin1String("model_unavailable")) {
        return t(QStringLiteral("support_message_ai_unavailable"));
    }
    if (code == QLatin1String("timeout") || code == QLatin1String("upstream_timeout")) {
        return t(QStringLiteral("support_message_retrying"));
    }
    // An error of nothing but spaces counts as none, so even a failed message can end up without a
    // failure text.
    const QString error = message.error.value_or(QString()).trimmed();
    if (error.isEmpty()) {
        return std::nullopt;
    }
    // The server's own failure texts of an assistant outage carry one of these phrases.
    if (error.contains(QStringLiteral("AI 客服暂时无法完成分析")) || error.contains(QStringLiteral("系统会自动重试"))) {
        return t(QStringLiteral("support_message_ai_unavailable"));
    }
    // Only the prefix is looked up; the error itself appears in the language it arrived in.
    return ui::labelled(language, t(QStringLiteral("support_message_error_prefix")), error);
}

// Any unrecognised status reads as open, including "Resolved" with a capital, because case is not
// folded here.
QString supportIssueStatusKey(const control::SupportIssue &issue) {
    if (issue.status == QLatin1String("resolved") || issue.status == QLatin1String("closed")) {
        return QStringLiteral("support_issue_resolved");
    }
    return issue.status == QLatin1String("tracking") ? QStringLiteral("support_issue_tracking")
                                                     : QStringLiteral("support_issue_open");
}

QString supportDiagnosticText(const std::optional<SupportConversationSnapshot> &snapshot, const QString &diagnosticId,
                              const SupportTextLookup &t) {
    QString text = t(QStringLiteral("support_diagnostic_attached"));
    if (!snapshot) {
        return text;
    }
    const auto &records = snapshot->diagnostics;
    const auto found =
        std::find_if(records.begin(), records.end(), [&](const auto &record) { return record.id == diagnosticId; });
    // A record the snapshot doesn't list is no error: the plain "attached" line stands alone. With
    // an empty error code and the result "failed", "failed" is what gets joined on.
    if (found != records.end()) {
        text = ui::joinedWithDots({text, found->errorCode.isEmpty() ? found->result : found->errorCode});
    }
    return text;
}

// Rethrowing is how the type behind an exception_ptr is recovered, so the pointer must not be
// null. Unlisted API codes and exceptions of other types both fall through to the general key
// instead of escaping to the caller.
QString supportFriendlyErrorKey(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const ControlApiException &e) {
        if (e.code() == QLatin1String("network_error")) {
            return QStringLiteral("support_network_error");
        }
        if (e.code() == QLatin1String("timeout")) {
            return QStringLiteral("support_timeout");
        }
        if (e.code() == QLatin1String("rate_limited")) {
            return QStringLiteral("support_rate_limited");
        }
    } catch (...) {
    }
    return QStringLiteral("support_failed");
}

QString supportMessageTime(Instant at, const QTimeZone &zone) {
    // Qt expects milliseconds, hence the division. Seconds are cut, not rounded: 90,000,000
    // microseconds after the epoch become 90,000 ms and show as 00:01 in UTC.
    return QDateTime::fromMSecsSinceEpoch(at.microseconds() / 1000, zone).toString(QStringLiteral("HH:mm"));
}

} // namespace tarvo::app
