// The bell, the banner and the unread badge: counts, the text table of the notification views,
// kind icons, priority colours and title fallbacks per language.

#include "screen_test_kit.hpp"

#include "features/notifications/notification_style.hpp"
#include "features/notifications/notification_text.hpp"
#include "main/screens/home/home_page.hpp"
#include "main/screens/notifications/unread_count.hpp"

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

// The text and the width rule change at different counts. The text keeps the number through 99 and
// becomes 99+ from 100, so 12345 reads the same as 100, while the wide flag already turns true at
// 10, where the second digit comes in.
TEST(UnreadBadgeTest, ShowsTheCountUpTo99AndWidensFrom10) {
    const std::tuple<std::int64_t, const char *, bool> cases[] = {
        {1, "1", false}, {9, "9", false}, {10, "10", true}, {99, "99", true}, {100, "99+", true}, {12345, "99+", true},
    };
    for (const auto &[count, text, wide] : cases) {
        EXPECT_EQ(unreadBadgeText(count), QString::fromLatin1(text)) << count;
        EXPECT_EQ(unreadBadgeIsWide(count), wide) << count;
    }
}

// Loads the real QML view and measures the first child of the item named screen-under-test, which
// is the badge itself.
TEST(UnreadBadgeTest, TheViewGetsItsExtraRoomFrom10) {
    testing::ScreenServices services;
    testing::ScreenWindow window(services);
    const QUrl view(QStringLiteral("qrc:/qt/qml/Tarvo/Screens/UnreadBadge.qml"));
    std::map<int, double> widths;
    // One count for each length of text: one digit, two digits, and the capped 99+.
    for (const int count : {9, 10, 100}) {
        ASSERT_TRUE(window.show(view, {{QStringLiteral("count"), count}}));
        QQuickItem *badge = window.find(QStringLiteral("screen-under-test"))->childItems().value(0);
        ASSERT_NE(badge, nullptr);
        widths[count] = badge->width();
    }
    // Only the one-digit width is pinned exactly. The wider forms get a lower bound and an order,
    // so their exact widths may change without breaking the test.
    EXPECT_DOUBLE_EQ(widths[9], 20.0);
    EXPECT_GE(widths[10], 30.0);
    EXPECT_GT(widths[100], widths[10]);
}

// The language is accepted as a code or as a name, so ru and russian reach the same column. An
// unknown language reads the English text, and an unknown key comes back as it was given. The
// {count} placeholder is returned unfilled, so filling it in is left to the caller.
TEST(NotificationTextTest, ReadsTheColumnOfTheLanguageAndFallsBackToTheKey) {
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"ru", "renew", "Продлить"},
        {"russian", "messages", "Уведомления"},
        {"zh", "minutes", "{count} 分钟前"},
        {"chinese", "payment", "支付结果"},
        {"english", "account", "Account security"},
        {"en", "just_now", "Just now"},
        {"klingon", "done", "Done"},
        {"ru", "no_such_key", "no_such_key"},
    };
    for (const auto &[language, key, text] : cases) {
        EXPECT_EQ(notificationText(QString::fromLatin1(language), QString::fromLatin1(key)), QString::fromUtf8(text))
            << language << " " << key;
    }
}

// Both lookups are case-sensitive: Payment and URGENT miss their entries and get the defaults.
// Those defaults equal the values of service and info, so a wrong key looks like an ordinary
// notice.
TEST(NotificationStyleTest, KindsHaveTheirIconsAndPrioritiesTheirColours) {
    const std::pair<const char *, const char *> icons[] = {
        {"membership", "premium"}, {"payment", "receipt"}, {"account", "shield"},
        {"update", "system-update"}, {"service", "megaphone"}, {"Payment", "megaphone"},
    };
    for (const auto &[kind, icon] : icons) {
        EXPECT_EQ(notificationKindIcon(QString::fromLatin1(kind)), QString::fromLatin1(icon)) << kind;
    }
    const std::pair<const char *, QRgb> colours[] = {
        {"urgent", 0xFF7B8B}, {"important", 0xFFC66D}, {"info", 0x83D7FF}, {"URGENT", 0x83D7FF},
    };
    for (const auto &[priority, colour] : colours) {
        // The table's colours carry no alpha. QColor built from an RGB number is opaque, and rgb()
        // reports full alpha, so the two sides compare by red, green and blue alone.
        EXPECT_EQ(notificationPriorityColor(QString::fromLatin1(priority)).rgb(), QColor(colour).rgb()) << priority;
    }
}

// An empty title falls to another language: Russian and Chinese go to English, while English goes
// to Chinese even though a Russian title is there. With all three empty the title is empty too.
TEST(NotificationBannerTest, TheTitleFallsBackByLanguage) {
    struct Case {
        const char *language;
        const char *zh;
        const char *ru;
        const char *en;
        const char *shown;
    };
    const Case cases[] = {
        {"russian", "维护", "", "Maintenance", "Maintenance"},
        {"english", "维护", "Работы", "", "维护"},
        {"chinese", "", "Работы", "Maintenance", "Maintenance"},
        {"russian", "", "", "", ""},
    };
    // The scope stays English through the whole loop; the language of a case reaches the page only
    // through inputs.languageName.
    ui::LanguageScope language(ui::AppLanguage::english);
    for (const Case &c : cases) {
        HomePage home({.language = &language, .modals = nullptr});
        HomePageInputs inputs;
        control::ControlNotification notification;
        notification.titleZh = QString::fromUtf8(c.zh);
        notification.titleRu = QString::fromUtf8(c.ru);
        notification.titleEn = QString::fromUtf8(c.en);
        // Neither this kind nor this priority is a known one, so the icon and colour checks below
        // cover the defaults as they arrive at the page.
        notification.kind = QStringLiteral("surprise");
        notification.priority = QStringLiteral("whenever");
        inputs.bannerNotification = notification;
        inputs.onOpenNotification = [](control::ControlNotification) {};
        inputs.languageName = QString::fromLatin1(c.language);
        home.setInputs(std::move(inputs));
        EXPECT_EQ(home.bannerTitle(), QString::fromUtf8(c.shown)) << c.language;
        EXPECT_EQ(home.bannerIcon(), QStringLiteral("megaphone"));
        EXPECT_EQ(home.bannerColor().rgb(), QColor(0x83D7FF).rgb());
    }
}

} // namespace
} // namespace tarvo::app
