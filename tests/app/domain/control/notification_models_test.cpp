#include "domain/control/notification_models.hpp"
#include "model_test_support.hpp"

namespace tarvo::control {
namespace {

using testing::at;
using testing::parsed;
using testing::written;

std::string notification(const std::string &id, const std::string &extra = {}) {
    return R"({"id":")" + id + R"(","startsAt":"2026-01-01T00:00:00Z")" + extra + "}";
}

ControlNotificationInbox inbox(const std::string &messages, int unreadCount) {
    return ControlNotificationInbox::fromJson(
        parsed(R"({"messages":[)" + messages + R"(],"unreadCount":)" + std::to_string(unreadCount) + "}"));
}

TEST(ControlNotificationReader, RequiresIdAndStartAndTakesDefaults) {
    testing::expectReaderVerdicts(
        {
            {"id and start", notification("n1"), false},
            {"no start", R"({"id":"n1"})", true},
            {"start not a date", R"({"id":"n1","startsAt":"soon"})", true},
            {"numeric id", R"({"id":1,"startsAt":"2026-01-01T00:00:00Z"})", true},
            {"banner flag as text", notification("n1", R"(,"showBanner":"yes")"), true},
            {"published not a date", notification("n1", R"(,"publishedAt":"x","readAt":3)"), false},
        },
        ControlNotification::fromJson);
    const auto n = ControlNotification::fromJson(parsed(notification("n1")));
    EXPECT_EQ(n.source, QStringLiteral("manual"));
    EXPECT_EQ(n.kind, QStringLiteral("service"));
    EXPECT_EQ(n.priority, QStringLiteral("info"));
    EXPECT_EQ(n.action, QStringLiteral("none"));
    EXPECT_FALSE(n.showBanner);
    EXPECT_EQ(n.publishedAt, n.startsAt);
    EXPECT_FALSE(n.readAt);

    testing::expectReaderVerdicts(
        {
            {"messages as object", R"({"messages":{}})", true},
            {"unread count as text", R"({"unreadCount":"2"})", true},
            {"non-object entries", R"({"messages":[1,"x",)" + notification("n1") + "]}", false},
        },
        ControlNotificationInbox::fromJson);
    EXPECT_EQ(ControlNotificationInbox::fromJson(parsed("{}")), (ControlNotificationInbox{{}, 0}));
}

TEST(ControlNotificationWriter, WritesEveryKeyInOrderAndReadsBackEqual) {
    const auto n = ControlNotification::fromJson(parsed(notification(
        "n1",
        R"(,"kind":"payment","titleZh":"标题","publishedAt":"2026-01-02T00:00:00.5Z","readAt":"2026-01-03T00:00:00Z")")));
    EXPECT_EQ(
        written(n.toJson()),
        R"({"id":"n1","source":"manual","kind":"payment","priority":"info","showBanner":false,"titleZh":"标题",)"
        R"("titleRu":"","titleEn":"","bodyZh":"","bodyRu":"","bodyEn":"","action":"none",)"
        R"("startsAt":"2026-01-01T00:00:00.000Z","publishedAt":"2026-01-02T00:00:00.500Z","readAt":"2026-01-03T00:00:00.000Z"})");
    EXPECT_EQ(ControlNotification::fromJson(n.toJson()), n);
    const auto unread = ControlNotification::fromJson(parsed(notification("n2")));
    EXPECT_TRUE(unread.toJson()["readAt"].is_null());
    const auto box = inbox(notification("n1") + "," + notification("n2"), 2);
    EXPECT_EQ(ControlNotificationInbox::fromJson(box.toJson()), box);
}

TEST(ControlNotificationTexts, PickTheLanguageAndFallBackOnlyWhenEmpty) {
    const auto chineseOnly = ControlNotification::fromJson(parsed(notification("n", R"(,"titleZh":"中文")")));
    const auto full = ControlNotification::fromJson(
        parsed(notification("n", R"(,"bodyZh":"中文","bodyRu":"Русский","bodyEn":"English")")));
    struct Case {
        const char *language;
        QString chineseOnlyTitle;
        QString fullBody;
    };
    const std::vector<Case> cases{
        {"zh", QStringLiteral("中文"), QStringLiteral("中文")},
        {"chinese", QStringLiteral("中文"), QStringLiteral("中文")},
        {"ru", QString(), QStringLiteral("Русский")},
        {"russian", QString(), QStringLiteral("Русский")},
        {"english", QStringLiteral("中文"), QStringLiteral("English")},
        {"fr", QStringLiteral("中文"), QStringLiteral("English")},
    };
    for (const auto &c : cases) {
        const QString language = QString::fromLatin1(c.language);
        EXPECT_EQ(chineseOnly.titleFor(language), c.chineseOnlyTitle) << c.language;
        EXPECT_EQ(full.bodyFor(language), c.fullBody) << c.language;
    }
}

TEST(ControlNotificationInboxMarks, MarkReadLowersTheServerCountByOneOnlyWhenSomethingChanged) {
    const Instant now = at("2026-01-05T00:00:00Z");
    const auto box = inbox(notification("a") + "," + notification("a") + "," +
                               notification("b", R"(,"readAt":"2026-01-02T00:00:00Z")") + "," + notification("c"),
                           5);
    const auto marked = box.markRead(QStringLiteral("a"), now);
    EXPECT_EQ(marked.unreadCount, 4);
    EXPECT_EQ(marked.messages[0].readAt, now);
    EXPECT_EQ(marked.messages[1].readAt, now);
    EXPECT_EQ(marked.messages[3].readAt, std::nullopt);
    EXPECT_EQ(box.markRead(QStringLiteral("b"), now), box);
    EXPECT_EQ(box.markRead(QStringLiteral("zzz"), now), box);
    const auto zero = inbox(notification("a"), 0).markRead(QStringLiteral("a"), now);
    EXPECT_EQ(zero.unreadCount, 0);
    EXPECT_EQ(zero.messages[0].readAt, now);

    const auto all = box.markAllRead(now);
    EXPECT_EQ(all.unreadCount, 0);
    for (const auto &message : all.messages) {
        EXPECT_EQ(message.readAt, now);
    }
}

TEST(ControlNotificationInboxMarks, KeepsLocalReadMarksAcrossAReload) {
    const auto older = inbox(notification("a", R"(,"readAt":"2026-01-02T00:00:00Z")") + "," +
                                 notification("a", R"(,"readAt":"2026-01-03T00:00:00Z")") + "," + notification("b"),
                             1);
    const auto reloaded = inbox(notification("a") + "," + notification("b") + "," +
                                    notification("c", R"(,"readAt":"2026-01-01T00:00:00Z")"),
                                2);
    const auto kept = reloaded.preserveReadStateFrom(older);
    EXPECT_EQ(kept.messages[0].readAt, at("2026-01-03T00:00:00Z")); // the later duplicate wins
    EXPECT_FALSE(kept.messages[1].readAt);
    EXPECT_EQ(kept.unreadCount, 1);

    EXPECT_EQ(reloaded.preserveReadStateFrom(inbox(notification("a"), 1)), reloaded);
    const auto alreadyRead = inbox(notification("a", R"(,"readAt":"2026-01-01T00:00:00Z")"), 0);
    EXPECT_EQ(alreadyRead.preserveReadStateFrom(older), alreadyRead);
    EXPECT_EQ(inbox(notification("a"), 0).preserveReadStateFrom(older).unreadCount, 0);
}

} // namespace
} // namespace tarvo::control
