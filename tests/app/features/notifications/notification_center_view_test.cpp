// The notification centre and detail page in a real window under Xvfb: rows, filters, the error
// strip, mark-all-read, opening a row and the action button, pressed with the mouse; and
// screenshots of those states in every language at the window's two sizes.
#include "notification_center_fixture.hpp"

#include "features/notifications/notifications_module.hpp"
#include "checked_screenshot.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Runs the centre in a real window. Pages go to the window's navigator and not the fixture's, so
// they are opened with `show`; the inherited `open` and `detail` work on the other navigator.
class NotificationCenterViewTest : public NotificationCenterFixture {
protected:
    NotificationCenterViewTest() { app::registerNotificationsModule(window.engine()); }
    // The base destructor closes just its own navigator, so the pages in the window are closed
    // here, before `window` and `screen` are destroyed.
    ~NotificationCenterViewTest() override { screen.navigator.closeAllAboveFirst(); }

    NotificationPageServices services() override {
        auto s = NotificationCenterFixture::services();
        // The centre opens its details through this navigator; with the inherited one they would
        // never appear in the window.
        s.navigator = &screen.navigator;
        return s;
    }
    NotificationCenterPage &show(NotificationCenterPageInputs in) {
        centre = new NotificationCenterPage(std::move(in), services());
        (void)screen.navigator.push(centre, ui::viewOf(centre));
        // The view has to be there first, then the load has to end, and then a frame has to be
        // drawn, so that clicks and screenshots meet the finished rows.
        EXPECT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("notification-center")); }));
        settle();
        window.waitForFrame();
        return *centre;
    }
    // The rows of `everyKind` carry over-long server titles and bodies on purpose: those may elide.
    void save(const QString &language, const QString &state) {
        const TextLayoutOptions options{
            .mayElide = {QStringLiteral("notification-row-title"), QStringLiteral("notification-row-body")}};
        saveCheckedScreenshot(window, QStringLiteral("notifications-%1-%2").arg(language, state), options);
    }
    [[nodiscard]] QString rowTime(const char *id) {
        // Rows carry the message id in their name, but the time items inside them all share one
        // name. The right one is found by checking which of them lies inside this row.
        QQuickItem *row = window.find(QStringLiteral("notification-row-") + QLatin1String(id));
        if (row == nullptr) {
            // A text no row shows, so a missing row fails the comparison with a readable message
            // instead of a null access.
            return QStringLiteral("<missing>");
        }
        for (QQuickItem *item : window.findAll(QStringLiteral("notification-row-time"))) {
            if (row->isAncestorOf(item)) {
                return item->property("text").toString();
            }
        }
        return QStringLiteral("<missing>");
    }

    ScreenServices screen;
    // Declared after `screen` because it is built from it; members are destroyed in reverse, so
    // the window also goes first.
    ScreenWindow window{screen};
};

// Notifications of every kind and priority, with texts in three languages and one with markup.
ControlNotificationInbox everyKind() {
    const auto make = [](const char *id, const char *kind, const char *priority, bool read, Duration ago,
                         const char *action = "none") {
        // Zero minutes put the message at the clock's start, and `ago` is taken off below with its
        // full precision in seconds. For a read message `readAt` is set inside `notice` and stays
        // at the start.
        ControlNotification n = notice(id, read, kind, action, 0);
        n.priority = QString::fromLatin1(priority);
        n.publishedAt = n.publishedAt - ago;
        n.titleRu = QStringLiteral("Подписка заканчивается через три дня — продлите её заранее");
        n.titleZh = QStringLiteral("会员将在三天后到期");
        n.bodyRu = QStringLiteral("Продлите подписку, чтобы подключение не прервалось. Оплата занимает минуту.");
        n.bodyZh = QStringLiteral("请及时续费，以免连接中断。");
        n.titleEn = QStringLiteral("Your membership <b>ends</b> in three days");
        n.bodyEn = QStringLiteral("Renew so that your connection is not interrupted. It takes a minute.");
        return n;
    };
    // The ages repeat the edges of the relative times: 59 seconds, 61 minutes, just under seven
    // days, exactly seven, and one hour in the future. \"m\", \"p\" and \"s\" are unread, which is
    // the count of 3. \"s\" has a kind and a priority made up to be unknown.
    return inboxOf({make("m", "membership", "urgent", false, seconds(59), "renew_membership"),
                    make("p", "payment", "important", false, minutes(61), "payment_orders"),
                    make("a", "account", "info", true, days(6) + hours(23), "account"),
                    make("u", "update", "info", true, days(7), "update"),
                    make("s", "alien", "odd", false, -hours(1))},
                   3);
}

TEST_F(NotificationCenterViewTest, RowsShowTheirTimesAndTheFiltersMarkAllAndTheDetailWork) {
    refreshes = {everyKind(), everyKind()};
    show(inputs(everyKind()));
    EXPECT_FALSE(window.shown(QStringLiteral("notification-spinner")));
    const std::pair<const char *, const char *> times[] = {
        {"m", "Just now"}, {"p", "1h ago"}, {"a", "6d ago"}, {"u", "12-25"}, {"s", "Just now"}};
    for (const auto &[id, text] : times) {
        EXPECT_EQ(rowTime(id), QString::fromLatin1(text)) << id;
    }
    const auto titles = window.findAll(QStringLiteral("notification-row-title"));
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front()->property("text").toString(), QStringLiteral("Your membership <b>ends</b> in three days"));
    // Server text is shown as plain text, so the tags in the title appear as typed instead of
    // making a word bold.
    EXPECT_EQ(titles.front()->property("textFormat").toInt(), Qt::PlainText);

    ASSERT_TRUE(window.click(QStringLiteral("notification-filter-unread")));
    // \"a\" is read, so its row going away shows that the filter has taken effect; \"m\" is unread
    // and stays.
    ASSERT_TRUE(window.waitFor([this] { return !window.shown(QStringLiteral("notification-row-a")); }));
    EXPECT_TRUE(window.shown(QStringLiteral("notification-row-m")));
    ASSERT_TRUE(window.click(QStringLiteral("notification-filter-all")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("notification-row-a")); }));

    // Mark all read fails: the rows turn back and the strip shows.
    ASSERT_TRUE(window.click(QStringLiteral("notification-mark-all-read")));
    settle();
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("notification-error-strip")); }));
    // The button depends on the unread count, so its return shows that the count was restored with
    // the rows.
    EXPECT_TRUE(window.shown(QStringLiteral("notification-mark-all-read")));

    // A row opens its detail; the refused read mark keeps it unread.
    transport->add(ScriptedReply::json(500, "{}"));
    ASSERT_TRUE(window.click(QStringLiteral("notification-row-p")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("notification-detail")); }));
    // 61 minutes before 03:00 local time, which is midnight UTC in the UTC+3 zone.
    EXPECT_EQ(window.textOf(QStringLiteral("notification-detail-time")), QStringLiteral("2026-01-01 01:59"));
    ASSERT_TRUE(window.click(QStringLiteral("notification-detail-action")));
    EXPECT_EQ(actions, (std::vector<QString>{"payment_orders"}));
    // Waits until the read mark has taken its 500, so the empty list below is not just a request
    // still under way.
    settle();
    EXPECT_TRUE(markedRead.empty());
}

TEST_F(NotificationCenterViewTest, AnEmptyCacheShowsTheSpinnerUntilTheFirstAnswer) {
    // Set before the page exists, because its first load starts without any further call from the
    // test.
    holdRefresh();
    refreshes = {everyKind()};
    // `show` would settle, which needs the load to end, and the load is held here.
    centre = new NotificationCenterPage(inputs({}), services());
    (void)screen.navigator.push(centre, ui::viewOf(centre));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("notification-spinner")); }));
    releaseRefresh();
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("notification-row-m")); }));
    EXPECT_FALSE(window.shown(QStringLiteral("notification-spinner")));
}

TEST_F(NotificationCenterViewTest, ScreenshotsInEveryLanguageAtBothSizes) {
    const std::pair<QString, QString> languages[] = {
        {QStringLiteral("russian"), QStringLiteral("ru")},
        {QStringLiteral("chinese"), QStringLiteral("zh")},
        {QStringLiteral("english"), QStringLiteral("en")},
    };
    // The large size has no suffix, so a file name ends in the state alone, as in
    // \"notifications-ru-all\", and the small one adds \"-small\".
    const std::pair<QSize, QString> sizes[] = {{{470, 780}, QString()}, {{360, 580}, QStringLiteral("-small")}};
    for (const auto &[language, code] : languages) {
        for (const auto &[size, suffix] : sizes) {
            SCOPED_TRACE((code + suffix).toStdString());
            // Resized before the page opens, so it is laid out at this size from the start.
            window.resize(size);
            refreshCalls = 0;
            // The first answer fills the list; the second fails the `refresh` below and brings up
            // the error strip over the rows already loaded.
            refreshes = {everyKind(), std::nullopt};
            auto in = inputs(everyKind());
            in.languageName = language;
            auto &page = show(in);
            save(code, QStringLiteral("all") + suffix);
            page.setUnreadOnly(true);
            save(code, QStringLiteral("unread") + suffix);
            // Back to all messages, so the error picture shows the full list.
            page.setUnreadOnly(false);
            page.refresh();
            settle();
            save(code, QStringLiteral("error") + suffix);
            // Queued this late because `show` and the `settle` above wait for an empty reply
            // queue; it answers the read mark of \"m\".
            transport->add(ScriptedReply::json(200, "{}"));
            page.open(QStringLiteral("m"));
            ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("notification-detail")); }));
            save(code, QStringLiteral("detail") + suffix);
            screen.navigator.closeAllAboveFirst();

            // The round has used two calls by now; without the reset the load of the empty centre
            // would be call 3 and fail, and the picture would show an error.
            refreshCalls = 0;
            refreshes = {inboxOf({}, 0)};
            in = inputs({});
            in.languageName = language;
            show(in);
            save(code, QStringLiteral("empty") + suffix);
            screen.navigator.closeAllAboveFirst();
            // Leaves no reply behind for the next size or language, where `show` would wait on it.
            transport->clearReplies();
        }
    }
}

} // namespace
} // namespace tarvo::testing
