/*
 * Reads support replies into messages, issues, diagnostics and whole conversations, and answers
 * questions about a message's state. Each field goes through valueAt and a typed reader that turns
 * a missing, mistyped or unusable value into none, after which firstOf or eitherOf tries the next
 * key or object and the caller supplies a default. The snapshot reader first has conversationOf
 * check the reply's shape, because the tolerant readers after it would turn a wrong shape into an
 * empty conversation.
 */
#include "domain/control/support_models.hpp"

#include "base/errors/app_exception.hpp"
#include "base/time/iso8601.hpp"

#include <QStringList>

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace tarvo::control {
namespace {

using namespace std::chrono_literals;

// The pointer leads into `object` and is valid only as long as that is. A JSON null comes back as
// a value, which the typed readers then turn down by its type.
const Json *valueAt(const Json &object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A text that is not blank, trimmed.
std::optional<QString> textValue(const Json *value) {
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const QString trimmed = QString::fromStdString(value->get_ref<const std::string &>()).trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

// Any number, truncated toward zero; none beyond the 64-bit range.
std::optional<std::int64_t> integerValue(const Json *value) {
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // Integers stay out of the double path below, since a double cannot hold every integer
        // above 2^53.
        return json::strictInteger(*value);
    }
    const double truncated = std::trunc(value->get<double>());
    // The upper bound is excluded because 2^63 is a valid double but one more than the largest
    // 64-bit integer. The negated test also catches NaN, for which both comparisons are false;
    // casting such values would be undefined.
    if (!(truncated >= -9.2233720368547758e18 && truncated < 9.2233720368547758e18)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

// Only strings are read, so a time sent as a number counts as absent.
std::optional<Instant> dateValue(const Json *value) {
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return parseIso8601(value->get_ref<const std::string &>());
}

std::optional<bool> boolValue(const Json *value) {
    return value && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
}

// The first key of `keys` in `object` that gives a value.
template <typename Read>
auto firstOf(const Json &object, std::initializer_list<std::string_view> keys, Read read) -> decltype(read(nullptr)) {
    for (const auto key : keys) {
        // This tests whether a value is there, not what it is, so a 0 ends the search. A key with
        // an unusable value does not: {"id": " ", "messageId": "m7"} read with "id", "messageId"
        // gives "m7".
        if (auto value = read(valueAt(object, key))) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> text(const Json &object, std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, textValue);
}
std::optional<std::int64_t> integer(const Json &object, std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, integerValue);
}
std::optional<Instant> date(const Json &object, std::initializer_list<std::string_view> keys) {
    return firstOf(object, keys, dateValue);
}

// `key` of `first`, else of `second`.
template <typename Read>
auto eitherOf(const Json &first, const Json &second, std::string_view key, Read read) -> decltype(read(nullptr)) {
    // The second object is also asked when the first holds the key with an unusable value, not
    // just when the key is missing.
    if (auto value = read(valueAt(first, key))) {
        return value;
    }
    return read(valueAt(second, key));
}

// The value under `key` when it is given and not null.
const Json *presentValue(const Json &object, std::string_view key) {
    // Unlike the typed readers this lets a value of the wrong type through, so that conversationOf
    // can refuse it.
    const Json *value = valueAt(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// Entries that are not objects are skipped, so the result can be shorter than the list; the order
// is kept. `extra` goes on to each entry's reader, as `now` does for messages.
template <typename Entry, typename... Extra>
std::vector<Entry> entriesOf(const Json *list, const Extra &...extra) {
    std::vector<Entry> entries;
    if (!list || !list->is_array()) {
        return entries;
    }
    for (const auto &entry : *list) {
        if (entry.is_object()) {
            entries.push_back(Entry::fromJson(entry, extra...));
        }
    }
    return entries;
}

// The error text: "error" as a text or an object's message, detail or reason; else the flat keys.
std::optional<QString> errorOf(const Json &object) {
    const Json *error = valueAt(object, "error");
    if (auto flat = textValue(error)) {
        return flat;
    }
    // An error object without a usable text does not end the search; the flat keys are still
    // tried.
    if (error && error->is_object()) {
        if (auto nested = text(*error, {"message", "detail", "reason"})) {
            return nested;
        }
    }
    return text(object, {"errorMessage", "failureReason"});
}

// The comparison is exact, so the words must be in lower case to match a normalized status.
bool isOneOf(const QString &value, std::initializer_list<const char *> words) {
    for (const char *word : words) {
        if (value == QLatin1String(word)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Even an empty object gives a message: no id or body, role "system", status "completed", created
// `now`. The snapshot reader decides afterwards whether such an entry is kept.
SupportMessage SupportMessage::fromJson(const Json &object, Instant now) {
    SupportMessage message;
    message.id = text(object, {"id", "messageId"}).value_or(QString());
    message.role = text(object, {"role", "author"}).value_or(QStringLiteral("system"));
    message.body = text(object, {"body", "content", "message"}).value_or(QString());
    message.status = text(object, {"status"}).value_or(QStringLiteral("completed"));
    // With no usable time the message takes the time of reading, so the same reply read twice can
    // give unequal messages.
    message.createdAt = date(object, {"createdAt"}).value_or(now);
    message.updatedAt = date(object, {"updatedAt"});
    message.diagnosticId = text(object, {"diagnosticId", "attemptId"});
    message.clientRequestId = text(object, {"clientRequestId", "client_request_id"});
    message.error = errorOf(object);
    message.errorCode = text(object, {"errorCode", "error_code"});
    message.attemptCount = integer(object, {"attemptCount", "attempt_count"}).value_or(0);
    message.nextAttemptAt = date(object, {"nextAttemptAt", "next_attempt_at", "nextRetryAt", "next_retry_at"});
    message.processingAt = date(object, {"processingAt", "processing_at"});
    return message;
}

SupportMessage SupportMessage::copyWith(QString newStatus, std::optional<QString> newError, bool clearError) const {
    SupportMessage copy = *this;
    copy.status = std::move(newStatus);
    // Clearing wins when a new error is passed as well.
    if (clearError) {
        copy.error.reset();
    } else if (newError) {
        copy.error = std::move(newError);
    }
    return copy;
}

// `status` keeps the server's letter case; the state checks below compare this form instead.
QString SupportMessage::normalizedStatus() const { return status.trimmed().toLower(); }

bool SupportMessage::isPending() const {
    return isOneOf(normalizedStatus(),
                   {"pending", "processing", "queued", "waiting", "retrying", "retry_scheduled", "backoff", "delayed"});
}

bool SupportMessage::isFailed() const {
    return isOneOf(normalizedStatus(), {"failed", "failure", "error", "unavailable"});
}

// A failed message counts too when another attempt is known: "failed" with attemptCount 2 is true,
// "pending" with attemptCount 1 and no next time is false. A completed message never counts, even
// with nextAttemptAt set.
bool SupportMessage::isRetryScheduled() const {
    return (isPending() || isFailed()) && (nextAttemptAt || attemptCount > 1 ||
                                           isOneOf(normalizedStatus(), {"retrying", "retry_scheduled", "backoff"}));
}

// The wait runs from processingAt, or from createdAt when processing has no time. A "pending"
// message created at 12:00:00 with no retry turns delayed at 12:00:15.
bool SupportMessage::isDelayed(Instant now) const {
    return isPending() && (isRetryScheduled() || now - processingAt.value_or(createdAt) >= 15s);
}

bool SupportMessage::isUser() const { return role == QLatin1String("user"); }

SupportIssue SupportIssue::fromJson(const Json &object) {
    // The values are matched to the fields by position. All four are QString, so reordering the
    // struct's fields would still compile but mix them up.
    return {text(object, {"id"}).value_or(QString()), text(object, {"title"}).value_or(QString()),
            text(object, {"status"}).value_or(QStringLiteral("open")), text(object, {"summary"}).value_or(QString())};
}

bool SupportIssue::isResolved() const {
    return status == QLatin1String("resolved") || status == QLatin1String("closed");
}

SupportDiagnostic SupportDiagnostic::fromJson(const Json &object) {
    return {text(object, {"id", "attemptId"}).value_or(QString()),
            text(object, {"result"}).value_or(QStringLiteral("failure")),
            text(object, {"errorCode"}).value_or(QString())};
}

namespace {

// Being noreturn, it lets conversationOf go on after a call as if the check had passed.
[[noreturn]] void refuseShape(const char *what) {
    throw FormatException(QStringLiteral("the support reply is no conversation: ") + QString::fromLatin1(what));
}

// The conversation of a support reply: the root's "conversation" when that is an object, else the
// root. A reply of another shape would read as an empty conversation and replace the one shown, so
// it is refused: the reply is an object, the lists that are read (the root's, else the
// conversation's) are lists, and the conversation has an id or messages.
const Json &conversationOf(const Json &root) {
    if (!root.is_object()) {
        refuseShape("not an object");
    }
    const Json *nested = valueAt(root, "conversation");
    // The result refers to `root` or a part of it, so `root` must outlive it.
    const Json &conversation = nested && nested->is_object() ? *nested : root;
    // A list at the root hides the conversation's list of the same name, which is then not checked
    // because it is not read either. A null list counts as not given.
    for (const char *key : {"messages", "issues", "diagnostics"}) {
        const Json *list = presentValue(root, key);
        if (!list) {
            list = presentValue(conversation, key);
        }
        if (list && !list->is_array()) {
            refuseShape(key);
        }
    }
    const Json *single = valueAt(root, "message");
    const bool named = textValue(valueAt(conversation, "id")) || textValue(valueAt(root, "conversationId"));
    // An empty list is enough, so a new conversation without an id passes. A textual "message" is
    // not: {"message": "not found"} is refused.
    const bool holdsMessages = presentValue(root, "messages") || presentValue(conversation, "messages") ||
                               (single && single->is_object());
    if (!named && !holdsMessages) {
        refuseShape("neither an id nor messages");
    }
    return conversation;
}

} // namespace

SupportConversationSnapshot SupportConversationSnapshot::fromJson(const Json &root, Instant now) {
    // This must come before any field is read, since entriesOf gives an empty list for a value
    // that is no array.
    const Json &conversation = conversationOf(root);

    SupportConversationSnapshot snapshot;
    snapshot.id = textValue(valueAt(conversation, "id"));
    if (!snapshot.id) {
        snapshot.id = textValue(valueAt(root, "conversationId"));
    }
    // The root is asked first for the token, while the fields read with eitherOf below prefer the
    // conversation.
    snapshot.guestToken = eitherOf(root, conversation, "guestToken", textValue);
    snapshot.status = textValue(valueAt(conversation, "status")).value_or(QStringLiteral("open"));
    snapshot.unreadCount = eitherOf(conversation, root, "unreadCount", integerValue).value_or(0);
    snapshot.updatedAt = date(conversation, {"updatedAt", "lastMessageAt"}).value_or(now);

    std::vector<SupportMessage> messages;
    // One source is used and nothing is merged; an empty list at the root still wins over the
    // conversation's messages.
    if (const Json *list = presentValue(root, "messages")) {
        messages = entriesOf<SupportMessage>(list, now);
    } else if (const Json *own = presentValue(conversation, "messages")) {
        messages = entriesOf<SupportMessage>(own, now);
    } else if (const Json *single = valueAt(root, "message"); single && single->is_object()) {
        messages.push_back(SupportMessage::fromJson(*single, now));
    }
    for (auto &message : messages) {
        // A message without a body stays only while its status tells something, pending or failed;
        // an empty completed one is dropped. The checks run before the move empties the message.
        if (!message.body.isEmpty() || message.isPending() || message.isFailed()) {
            snapshot.messages.push_back(std::move(message));
        }
    }

    const Json *issues = presentValue(root, "issues");
    snapshot.issues = entriesOf<SupportIssue>(issues ? issues : presentValue(conversation, "issues"));
    const Json *diagnostics = presentValue(root, "diagnostics");
    snapshot.diagnostics =
        entriesOf<SupportDiagnostic>(diagnostics ? diagnostics : presentValue(conversation, "diagnostics"));
    snapshot.aiState = eitherOf(conversation, root, "aiState", textValue).value_or(QStringLiteral("ready"));
    snapshot.aiStatusMessage = eitherOf(conversation, root, "aiStatusMessage", textValue).value_or(QString());
    snapshot.nextRetryAt = eitherOf(conversation, root, "nextRetryAt", dateValue);
    snapshot.aiAttemptCount = eitherOf(conversation, root, "aiAttemptCount", integerValue).value_or(0);
    // Kept as an optional, so "not given" stays distinct from false.
    snapshot.aiConfigured = eitherOf(conversation, root, "aiConfigured", boolValue);
    snapshot.nextCursor = text(root, {"nextCursor", "cursor"});
    return snapshot;
}

// Everything but the time comes from the field defaults, so there is no id and the status is
// "open".
SupportConversationSnapshot SupportConversationSnapshot::empty(Instant now) {
    SupportConversationSnapshot snapshot;
    snapshot.updatedAt = now;
    return snapshot;
}

SupportConversationSnapshot SupportConversationSnapshot::copyWith(std::int64_t newUnreadCount) const {
    SupportConversationSnapshot copy = *this;
    copy.unreadCount = newUnreadCount;
    return copy;
}

} // namespace tarvo::control
