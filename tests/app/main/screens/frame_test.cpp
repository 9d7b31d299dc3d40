// The main window's frame in a real window: bell and badges, the bottom bar's presses, the back
// action in each section and over a pushed page, the 470-pixel column at every width, the
// bell's badge, the notices above the bar, and the switch's first frame.

#include "screen_inputs.hpp"
#include "screen_test_kit.hpp"
#include "text_contrast_checks.hpp"

#include "main/screens/frame/compact_layout.hpp"
#include "main/screens/home/home_page.hpp"

#include <QFont>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using testing::FrameCalls;
using testing::HomeCalls;

class FrameTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    testing::FramedHome screens{services};
    CompactLayout &frame = screens.frame;
    testing::ScreenWindow window{services};
    FrameCalls calls;

    void SetUp() override {
        screens.setInputs(HomeCalls(), calls);
        ASSERT_TRUE(window.show(&frame));
    }
    void rebuild() {
        screens.setInputs(HomeCalls(), calls);
        window.waitForFrame();
    }
};

TEST_F(FrameTest, ShowsTheBellWhileSignedInAndTheSupportBadgeFromOne) {
    struct Case {
        bool signedIn;
        std::int64_t notifications;
        std::int64_t support;
        const char *bellBadge; // nullptr: no badge
        const char *supportBadge;
    };
    const Case cases[] = {
        {false, 3, 0, nullptr, nullptr}, {true, 0, 1, nullptr, "1"}, {true, 1, 99, "1", "99"},
        {true, 99, 100, "99", "99+"},    {true, 100, 0, "99+", nullptr},
    };
    for (const Case &c : cases) {
        calls.signedIn = c.signedIn;
        calls.notificationUnreadCount = c.notifications;
        calls.supportUnreadCount = c.support;
        rebuild();
        const std::string context = std::to_string(c.notifications) + "/" + std::to_string(c.support);
        EXPECT_EQ(window.shown(QStringLiteral("notification-bell")), c.signedIn) << context;
        EXPECT_EQ(window.shown(QStringLiteral("notification-badge")), c.bellBadge != nullptr) << context;
        if (c.bellBadge != nullptr) {
            EXPECT_EQ(window.textOf(QStringLiteral("notification-badge-text")), QString::fromLatin1(c.bellBadge));
        }
        EXPECT_EQ(window.shown(QStringLiteral("bottom-navigation-support-badge")), c.supportBadge != nullptr) << context;
        if (c.supportBadge != nullptr) {
            EXPECT_EQ(window.textOf(QStringLiteral("bottom-navigation-support-badge-text")),
                      QString::fromLatin1(c.supportBadge));
        }
    }
}

// Signed out, the frame holds no bell at all: it is made when sign-in shows it.
TEST_F(FrameTest, TheBellIsMadeOnlyWhileSignedIn) {
    calls.signedIn = false;
    rebuild();
    EXPECT_TRUE(window.findAll(QStringLiteral("notification-bell")).empty());
    calls.signedIn = true;
    rebuild();
    EXPECT_EQ(window.findAll(QStringLiteral("notification-bell")).size(), 1u);
    EXPECT_TRUE(window.shown(QStringLiteral("notification-bell")));
}

// The bell's count reads (at least 4.5:1 against its badge) and its badge lies inside the bell's
// target, clear of the window's top edge.
TEST_F(FrameTest, TheBellsBadgeReadsAndLiesInsideTheBell) {
    calls.signedIn = true;
    for (const std::int64_t count : {7, 100}) {
        calls.notificationUnreadCount = count;
        rebuild();
        const QRectF bell = window.rectOf(QStringLiteral("notification-bell"));
        const QRectF badge = window.rectOf(QStringLiteral("notification-badge"));
        EXPECT_TRUE(bell.contains(badge)) << count;
        EXPECT_GE(badge.top(), bell.top() + 2) << count;
        const QStringList low = testing::lowContrastTexts(window.find(QStringLiteral("notification-bell")), window.grab());
        EXPECT_TRUE(low.isEmpty()) << count << ": " << low.join(QLatin1Char('\n')).toStdString();
    }
}

// A notice floats above the bottom bar in a card of the product's own: its action in mixed case,
// every text of it reading on the card, in each tone.
TEST_F(FrameTest, ANoticeFloatsAboveTheBottomBarAndItsTextsRead) {
    using ui::AppNoticeTone;
    for (const AppNoticeTone tone : {AppNoticeTone::danger, AppNoticeTone::success, AppNoticeTone::info}) {
        const auto notice = services.notices.showAppNotice(QStringLiteral("The node list could not be refreshed"),
                                                           ui::AppNoticeAction{QStringLiteral("Retry"), [] {}}, tone);
        ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("app-notice-action")); }));
        window.waitForFrame();
        const int context = static_cast<int>(tone);
        EXPECT_LE(window.rectOf(QStringLiteral("app-notice")).bottom(),
                  window.rectOf(QStringLiteral("bottom-navigation")).top())
            << context;
        EXPECT_EQ(window.find(QStringLiteral("app-notice-action"))->property("font").value<QFont>().capitalization(),
                  QFont::MixedCase)
            << context;
        const QStringList low = testing::lowContrastTexts(window.find(QStringLiteral("app-notice")), window.grab());
        EXPECT_TRUE(low.isEmpty()) << context << ": " << low.join(QLatin1Char('\n')).toStdString();
        notice.close();
        services.clock.advance(std::chrono::seconds(1)); // past the hide animation
        ASSERT_TRUE(window.waitFor([this] { return !services.notices.shown(); }));
    }
}

TEST_F(FrameTest, ThePressesOfTheBarAndTheBellReachTheShell) {
    ASSERT_TRUE(window.click(QStringLiteral("bottom-navigation-home"))); // shown already: nothing
    ASSERT_TRUE(window.click(QStringLiteral("bottom-navigation-account")));
    EXPECT_EQ(calls.record->sections, std::vector<AppSection>{AppSection::settings});
    EXPECT_TRUE(window.shown(QStringLiteral("bottom-navigation-home-indicator")));
    EXPECT_TRUE(window.shown(QStringLiteral("app-version-label")));

    calls.section = AppSection::settings;
    rebuild();
    EXPECT_TRUE(window.shown(QStringLiteral("bottom-navigation-account-indicator")));
    EXPECT_FALSE(window.shown(QStringLiteral("bottom-navigation-home-indicator")));
    EXPECT_FALSE(window.shown(QStringLiteral("app-version-label")));
    ASSERT_TRUE(window.click(QStringLiteral("bottom-navigation-account")));
    ASSERT_TRUE(window.click(QStringLiteral("bottom-navigation-home")));
    EXPECT_EQ(calls.record->sections, (std::vector<AppSection>{AppSection::settings, AppSection::home}));

    ASSERT_TRUE(window.click(QStringLiteral("notification-bell")));
    EXPECT_EQ(calls.record->notificationsOpened, 1);
}

TEST_F(FrameTest, TheBackActionClosesTheTopPageElseShowsHomeAndNeverLeavesHome) {
    for (const bool escape : {true, false}) {
        calls.record->sections.clear();
        const auto back = [&] { escape ? window.pressKey(Qt::Key_Escape) : window.mouseBack(); };
        calls.section = AppSection::home;
        rebuild();
        back();
        EXPECT_TRUE(calls.record->sections.empty()) << "home, escape " << escape;

        calls.section = AppSection::settings;
        rebuild();
        window.pushDemoPage();
        ASSERT_TRUE(window.shown(QStringLiteral("secondary-page-back-button")));
        back();
        EXPECT_EQ(services.navigator.depth(), 0) << "escape " << escape;
        EXPECT_TRUE(calls.record->sections.empty()) << "over a page, escape " << escape;

        back();
        EXPECT_EQ(calls.record->sections, std::vector<AppSection>{AppSection::home}) << "escape " << escape;
    }
}

TEST_F(FrameTest, APagesBackButtonClosesItWithoutAResult) {
    window.pushDemoPage();
    ASSERT_TRUE(window.click(QStringLiteral("secondary-page-back-button")));
    EXPECT_EQ(services.navigator.depth(), 0);
    EXPECT_FALSE(window.shown(QStringLiteral("demo-page-content")));
}

// A pushed page takes the pointer's hover too: the bell under it drops its hover look and tooltip.
TEST_F(FrameTest, APushedPageTakesTheHoverFromTheBellUnderIt) {
    calls.signedIn = true;
    rebuild();
    const QQuickItem *bell = window.find(QStringLiteral("notification-bell"));
    ASSERT_NE(bell, nullptr);
    QTest::mouseMove(&window.view(), window.rectOf(QStringLiteral("notification-bell")).center().toPoint());
    ASSERT_TRUE(window.waitFor([bell] { return bell->property("hovered").toBool(); }));

    window.pushDemoPage();
    EXPECT_TRUE(window.waitFor([bell] { return !bell->property("hovered").toBool(); }, std::chrono::seconds(5)));
}

// Pages made and destroyed under a resting pointer, stacked and one at a time, closed by the key
// and by their back button under the pointer: hover delivery survives each, and the bell takes the
// hover again once the last page has gone.
TEST_F(FrameTest, PagesPushedAndClosedUnderARestingPointerGiveTheHoverBack) {
    calls.signedIn = true;
    rebuild();
    const QQuickItem *bell = window.find(QStringLiteral("notification-bell"));
    ASSERT_NE(bell, nullptr);
    const QPoint overBell = window.rectOf(QStringLiteral("notification-bell")).center().toPoint();
    QTest::mouseMove(&window.view(), overBell + QPoint(1, 1)); // a pointer that moves onto the bell
    QTest::mouseMove(&window.view(), overBell);
    ASSERT_TRUE(window.waitFor([bell] { return bell->property("hovered").toBool(); }));
    for (int round = 0; round < 3; ++round) {
        window.pushDemoPage();
        window.pushDemoPage();
        window.pressKey(Qt::Key_Escape);
        window.waitForFrame();
        ASSERT_EQ(services.navigator.depth(), 1) << round;
        ASSERT_TRUE(window.click(QStringLiteral("secondary-page-back-button"))) << round;
        window.waitForFrame();
        ASSERT_EQ(services.navigator.depth(), 0) << round;
        window.pushDemoPage();
        services.navigator.closeAllAboveFirst();
        window.waitForFrame();
        QTest::mouseMove(&window.view(), overBell);
        EXPECT_TRUE(window.waitFor([bell] { return bell->property("hovered").toBool(); }, std::chrono::seconds(5)))
            << round;
    }
}

TEST_F(FrameTest, TheColumnAndTheBarAreAtMost470PixelsWideAndCentred) {
    for (const int width : {1200, 470, 360}) {
        window.resize({width, 780});
        const QRectF bar = window.rectOf(QStringLiteral("bottom-navigation"));
        const QRectF column = window.rectOf(QStringLiteral("compact-layout-content"));
        const double expected = std::min(width, 470);
        EXPECT_DOUBLE_EQ(bar.width(), expected) << width;
        EXPECT_DOUBLE_EQ(column.width(), expected) << width;
        EXPECT_DOUBLE_EQ(bar.center().x(), width / 2.0) << width;
        EXPECT_DOUBLE_EQ(column.center().x(), width / 2.0) << width;
    }
}

TEST_F(FrameTest, TheTextsFollowTheLanguage) {
    services.language.setLanguage(ui::AppLanguage::russian);
    calls.languageName = QStringLiteral("russian");
    rebuild();
    EXPECT_EQ(frame.homeLabel(), QStringLiteral("Главная"));
    EXPECT_EQ(frame.bellTooltip(), QStringLiteral("Уведомления"));
}

// A switch shows its value from its first frame: a thumb created "on" stands at the on end at once
// instead of flying in from outside the track.
TEST(TarvoSwitchTest, ShowsItsValueFromItsFirstFrame) {
    struct Case {
        bool value;
        double thumbX; // 46-wide track, 20-wide thumb, 3 from the end
    };
    for (const Case c : {Case{true, 23}, Case{false, 3}}) {
        testing::ScreenServices services;
        testing::ScreenWindow window{services, {120, 60}};
        ASSERT_TRUE(window.show(QUrl(QStringLiteral("qrc:/qt/qml/Tarvo/Screens/TarvoSwitch.qml")),
                                {{QStringLiteral("value"), c.value}}));
        const QQuickItem *thumb = window.find(QStringLiteral("tarvo-switch-thumb"));
        ASSERT_NE(thumb, nullptr);
        for (int frame = 0; frame < 12; ++frame) {
            EXPECT_DOUBLE_EQ(thumb->x(), c.thumbX) << c.value << " frame " << frame;
            window.waitForFrame();
        }
    }
}

} // namespace
} // namespace tarvo::app
