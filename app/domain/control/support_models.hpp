#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One support conversation as the control server returns it. The server's support replies come in
// several shapes, so these readers accept alternate keys, count blank texts as absent, take
// defaults for missing values and never fail. `now` stands for missing times.
namespace tarvo::control {

using json::Json;

struct SupportMessage {
    QString id;
    QString role = QStringLiteral("system"); // "user" marks the user's own messages
    QString body;
    QString status = QStringLiteral("completed");
    Instant createdAt;
    std::optional<Instant> updatedAt;
    std::optional<QString> diagnosticId;
    std::optional<QString> clientRequestId;
    std::optional<QString> error;
    std::optional<QString> errorCode;
    std::int64_t attemptCount = 0;
    std::optional<Instant> nextAttemptAt;
    std::optional<Instant> processingAt;
    bool isLocal = false; // created by the chat page before the server has it

    [[nodiscard]] static SupportMessage fromJson(const Json &object, Instant now);
    // The same message with another status; the error is removed with `clearError`, replaced
    // when one is given, kept otherwise.
    [[nodiscard]] SupportMessage copyWith(QString newStatus, std::optional<QString> newError = std::nullopt,
                                          bool clearError = false) const;

    [[nodiscard]] QString normalizedStatus() const;
    [[nodiscard]] bool isPending() const;
    [[nodiscard]] bool isFailed() const;
    [[nodiscard]] bool isRetryScheduled() const;
    // Pending with a retry scheduled, or processing for at least 15 s.
    [[nodiscard]] bool isDelayed(Instant now) const;
    [[nodiscard]] bool isUser() const;
    bool operator==(const SupportMessage &) const = default;
};

// A problem that support tracks.
struct SupportIssue {
    QString id;
    QString title;
    QString status = QStringLiteral("open");
    QString summary;

    [[nodiscard]] static SupportIssue fromJson(const Json &object);
    [[nodiscard]] bool isResolved() const;
    bool operator==(const SupportIssue &) const = default;
};

// A diagnostic report attached to the conversation.
struct SupportDiagnostic {
    QString id;
    QString result = QStringLiteral("failure");
    QString errorCode;

    [[nodiscard]] static SupportDiagnostic fromJson(const Json &object);
    bool operator==(const SupportDiagnostic &) const = default;
};

struct SupportConversationSnapshot {
    std::optional<QString> id;
    std::optional<QString> guestToken; // lets a guest read this conversation later
    QString status = QStringLiteral("open");
    std::int64_t unreadCount = 0;
    Instant updatedAt;
    std::vector<SupportMessage> messages; // oldest first
    std::vector<SupportIssue> issues;
    std::vector<SupportDiagnostic> diagnostics;
    QString aiState = QStringLiteral("ready"); // state of the automatic assistant
    QString aiStatusMessage;
    std::optional<Instant> nextRetryAt;
    std::int64_t aiAttemptCount = 0;
    std::optional<bool> aiConfigured;
    std::optional<QString> nextCursor;

    // Odd values take defaults; a reply that is no conversation (not an object, lists that are
    // none, neither an id nor messages) fails with a FormatException.
    [[nodiscard]] static SupportConversationSnapshot fromJson(const Json &reply, Instant now);
    // Shown before the first load.
    [[nodiscard]] static SupportConversationSnapshot empty(Instant now);
    [[nodiscard]] SupportConversationSnapshot copyWith(std::int64_t newUnreadCount) const;
    bool operator==(const SupportConversationSnapshot &) const = default;
};

} // namespace tarvo::control
