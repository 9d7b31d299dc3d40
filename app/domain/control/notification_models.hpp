#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Server notifications and the inbox with the server's unread count.
namespace tarvo::control {

using json::Json;

struct ControlNotification {
    QString id;
    QString source = QStringLiteral("manual");
    QString kind = QStringLiteral("service");
    QString priority = QStringLiteral("info");
    bool showBanner = false;
    QString titleZh;
    QString titleRu;
    QString titleEn;
    QString bodyZh;
    QString bodyRu;
    QString bodyEn;
    QString action = QStringLiteral("none");
    Instant startsAt;
    Instant publishedAt;           // "publishedAt", else `startsAt`
    std::optional<Instant> readAt; // none while unread

    [[nodiscard]] static ControlNotification fromJson(const Json &object);
    // The cached form; reading it back gives an equal notification.
    [[nodiscard]] Json toJson() const;
    // `language` is a code ("zh", "ru") or a language name ("chinese", "russian"); anything else
    // means English. Chinese and Russian fall back to English, English to Chinese, when empty.
    [[nodiscard]] QString titleFor(const QString &language) const;
    [[nodiscard]] QString bodyFor(const QString &language) const;
    [[nodiscard]] ControlNotification markRead(Instant at) const;
    bool operator==(const ControlNotification &) const = default;
};

struct ControlNotificationInbox {
    std::vector<ControlNotification> messages; // in reply order
    std::int64_t unreadCount = 0;              // the server's count, never recomputed from the messages

    [[nodiscard]] static ControlNotificationInbox fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    // Marks the unread messages with `id`; the count drops by one when any changed.
    [[nodiscard]] ControlNotificationInbox markRead(const QString &id, Instant now) const;
    [[nodiscard]] ControlNotificationInbox markAllRead(Instant now) const;
    // Keeps the read marks that the client set locally across a reload from the server.
    [[nodiscard]] ControlNotificationInbox preserveReadStateFrom(const ControlNotificationInbox &older) const;
    bool operator==(const ControlNotificationInbox &) const = default;
};

} // namespace tarvo::control
