/*
 * Reads and writes notifications and their inbox, picks texts by language and tracks what has been
 * read. Changes to the read state return new values and leave the original untouched, so callers
 * must keep the result. The unread count is lowered alongside the read marks but never derived
 * from the messages, because the two may disagree. After a reload, the fresh inbox takes over read
 * marks from the older one, so that local marks are not lost.
 */
#include "domain/control/notification_models.hpp"

#include "base/time/iso8601.hpp"

#include <algorithm>
#include <map>

namespace tarvo::control {
namespace {

enum class TextLanguage { chinese, russian, english };

// The match is exact and case-sensitive, so "zh-CN" or "ZH" gives English.
TextLanguage textLanguageOf(const QString &language) {
    if (language == QLatin1String("zh") || language == QLatin1String("chinese")) {
        return TextLanguage::chinese;
    }
    if (language == QLatin1String("ru") || language == QLatin1String("russian")) {
        return TextLanguage::russian;
    }
    return TextLanguage::english;
}

// The fallback goes one step only: when the second choice is empty too, the result is empty.
QString pick(const QString &language, const QString &chinese, const QString &russian, const QString &english) {
    switch (textLanguageOf(language)) {
    case TextLanguage::chinese:
        return chinese.isEmpty() ? english : chinese;
    case TextLanguage::russian:
        return russian.isEmpty() ? english : russian;
    case TextLanguage::english:
        // English is handled after the switch, so the function ends in a return on every path.
        break;
    }
    return english.isEmpty() ? chinese : english;
}

QString text(const Json &object, std::string_view key) { return json::textOr(object, key, {}); }

std::string dateText(Instant instant) { return formatIso8601Utc(instant); }

// The count stops at zero, since the server's number may be smaller than the marks set here: 1
// lowered by 3 gives 0, not -2.
ControlNotificationInbox withLoweredCount(std::vector<ControlNotification> messages, std::int64_t count,
                                          std::int64_t by) {
    return {std::move(messages), std::max<std::int64_t>(0, count - by)};
}

} // namespace

ControlNotification ControlNotification::fromJson(const Json &object) {
    json::requireObjectValue(object, "notification");
    ControlNotification n;
    n.id = json::requireText(object, "id");
    // These fallbacks repeat the member defaults, so a sparse reply and a default-built
    // notification agree; change both together.
    n.source = json::textOr(object, "source", QStringLiteral("manual"));
    n.kind = json::textOr(object, "kind", QStringLiteral("service"));
    n.priority = json::textOr(object, "priority", QStringLiteral("info"));
    n.showBanner = json::boolOr(object, "showBanner", false);
    n.titleZh = text(object, "titleZh");
    n.titleRu = text(object, "titleRu");
    n.titleEn = text(object, "titleEn");
    n.bodyZh = text(object, "bodyZh");
    n.bodyRu = text(object, "bodyRu");
    n.bodyEn = text(object, "bodyEn");
    n.action = json::textOr(object, "action", QStringLiteral("none"));
    n.startsAt = json::requireDate(object, "startsAt");
    // `startsAt` must already be read at this point, because it stands in for a missing
    // publication time.
    n.publishedAt = json::lenientDate(object, "publishedAt").value_or(n.startsAt);
    n.readAt = json::lenientDate(object, "readAt");
    return n;
}

Json ControlNotification::toJson() const {
    Json object = Json::object();
    object["id"] = id.toStdString();
    object["source"] = source.toStdString();
    object["kind"] = kind.toStdString();
    object["priority"] = priority.toStdString();
    object["showBanner"] = showBanner;
    object["titleZh"] = titleZh.toStdString();
    object["titleRu"] = titleRu.toStdString();
    object["titleEn"] = titleEn.toStdString();
    object["bodyZh"] = bodyZh.toStdString();
    object["bodyRu"] = bodyRu.toStdString();
    object["bodyEn"] = bodyEn.toStdString();
    object["action"] = action.toStdString();
    object["startsAt"] = dateText(startsAt);
    object["publishedAt"] = dateText(publishedAt);
    // Unread is stored as an explicit null, so the key is present in either state.
    object["readAt"] = readAt ? Json(dateText(*readAt)) : Json(nullptr);
    return object;
}

QString ControlNotification::titleFor(const QString &language) const {
    return pick(language, titleZh, titleRu, titleEn);
}

QString ControlNotification::bodyFor(const QString &language) const { return pick(language, bodyZh, bodyRu, bodyEn); }

// Overwrites an earlier read time, unlike the inbox's markRead, which skips messages already read.
ControlNotification ControlNotification::markRead(Instant at) const {
    ControlNotification copy = *this;
    copy.readAt = at;
    return copy;
}

ControlNotificationInbox ControlNotificationInbox::fromJson(const Json &object) {
    json::requireObjectValue(object, "notification inbox");
    ControlNotificationInbox inbox;
    for (const Json *entry : json::objectList(object, "messages")) {
        inbox.messages.push_back(ControlNotification::fromJson(*entry));
    }
    // Taken as sent, even when it differs from the number of unread messages in the list.
    inbox.unreadCount = json::integerOr(object, "unreadCount", 0);
    return inbox;
}

Json ControlNotificationInbox::toJson() const {
    Json list = Json::array();
    for (const auto &message : messages) {
        list.push_back(message.toJson());
    }
    Json object = Json::object();
    // The list is not used again, so moving it avoids copying all the messages.
    object["messages"] = std::move(list);
    object["unreadCount"] = unreadCount;
    return object;
}

ControlNotificationInbox ControlNotificationInbox::markRead(const QString &id, Instant now) const {
    auto copy = messages;
    bool changed = false;
    for (auto &message : copy) {
        // Skipping read messages keeps their first read time and makes the call repeatable: a
        // count of 3 drops to 2 the first time and stays at 2 the second.
        if (message.id == id && !message.readAt) {
            message.readAt = now;
            changed = true;
        }
    }
    // One less even when several messages carried the id: the count is the server's.
    return changed ? withLoweredCount(std::move(copy), unreadCount, 1) : *this;
}

// Gives every message the same read time, replacing earlier ones, and sets the count to zero
// outright. Unread messages that the server counted but did not list are therefore covered as
// well.
ControlNotificationInbox ControlNotificationInbox::markAllRead(Instant now) const {
    auto copy = messages;
    for (auto &message : copy) {
        message.readAt = now;
    }
    return {std::move(copy), 0};
}

// Called on the fresh inbox with the previous one as argument. Messages that exist only in the
// older inbox are not carried over, and a read time already present in the fresh one is kept. With
// a fresh count of 5 and two unread messages that were read before, the result has a count of 3.
ControlNotificationInbox ControlNotificationInbox::preserveReadStateFrom(const ControlNotificationInbox &older) const {
    std::map<QString, Instant> readTimes;
    for (const auto &message : older.messages) {
        if (message.readAt) {
            readTimes[message.id] = *message.readAt; // a later duplicate wins
        }
    }
    if (readTimes.empty()) {
        return *this;
    }
    auto copy = messages;
    std::int64_t changed = 0;
    for (auto &message : copy) {
        const auto found = readTimes.find(message.id);
        if (!message.readAt && found != readTimes.end()) {
            message.readAt = found->second;
            // Counts each message changed, duplicates included, whereas markRead lowers the count
            // by one per call.
            ++changed;
        }
    }
    return changed == 0 ? *this : withLoweredCount(std::move(copy), unreadCount, changed);
}

} // namespace tarvo::control
