// The notice host's queue, display time, hiding and closing, on the fake clock.

#include "reported_errors.hpp"
#include "base/testing/fake_clock.hpp"
#include "ui/app_notice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace tarvo::ui {
namespace {

using namespace std::chrono_literals;

// Runs an AppNoticeHost on a fake clock, so display times and hide animations elapse only when a
// test advances it. The fixture's helpers show a notice either with or without an action and
// return its controller. Tests then compare two views of the same notice: what the host displays
// now, and whether the controller counts as closed. The clock is declared before the host because
// the host is built on it and must be destroyed first. The lifetime test at the end builds its own
// pair, since it has to destroy the host midway.
class AppNoticeTest : public ::testing::Test {
protected:
    testing::FakeClock clock;
    AppNoticeHost host{clock};

    // Passing no action is what makes the notice plain: it can be dismissed, expires by itself and
    // gives way to later notices.
    AppNoticeController plain(const char *text, AppNoticeTone tone = AppNoticeTone::info) {
        return host.showAppNotice(QString::fromLatin1(text), std::nullopt, tone);
    }
    AppNoticeController withAction(const char *text, std::function<void()> pressed = [] {}) {
        return host.showAppNotice(QString::fromLatin1(text), AppNoticeAction{QStringLiteral("Retry"), std::move(pressed)},
                                  AppNoticeTone::danger);
    }
};

TEST_F(AppNoticeTest, APlainNoticeShowsForTheDisplayTimeThenHidesAnimated) {
    const auto notice = plain("saved", AppNoticeTone::success);
    EXPECT_TRUE(host.shown());
    EXPECT_EQ(host.text(), QStringLiteral("saved"));
    EXPECT_EQ(host.tone(), QStringLiteral("success"));
    EXPECT_TRUE(host.dismissible());
    EXPECT_TRUE(host.actionLabel().isEmpty());
    EXPECT_EQ(host.toneIcon(), QUrl(QStringLiteral("qrc:/tarvo/app/icons/notice-success.svg")));

    // Stopping 1 ms short and then adding that 1 ms pins the exact moment at which hiding starts.
    clock.advance(AppNoticeHost::kDisplayTime - 1ms);
    EXPECT_FALSE(host.leaving());
    clock.advance(1ms);
    EXPECT_TRUE(host.leaving());
    // Hiding has begun, but the controller counts as closed only once the animation has run to its
    // end.
    EXPECT_FALSE(notice.isClosed());
    clock.advance(AppNoticeHost::kHideAnimation);
    EXPECT_FALSE(host.shown());
    EXPECT_TRUE(notice.isClosed());
    EXPECT_EQ(clock.activeTimers(), 0u);
}

TEST_F(AppNoticeTest, APlainNoticeWaitsForTheShownOneToHide) {
    const auto first = plain("first");
    plain("second");
    EXPECT_EQ(host.text(), QStringLiteral("first"));
    // Queueing a second plain notice cuts the first one's display short: it starts leaving at
    // once, with no clock advance.
    EXPECT_TRUE(host.leaving());
    clock.advance(AppNoticeHost::kHideAnimation);
    EXPECT_TRUE(first.isClosed());
    EXPECT_EQ(host.text(), QStringLiteral("second"));
    EXPECT_FALSE(host.leaving());
}

TEST_F(AppNoticeTest, NoticesQueuedDuringAHideAreShownInTurnForTheirFullTime) {
    plain("first");
    plain("second");
    plain("third");
    // The count leaves out the notice on screen, so three notices give two queued.
    EXPECT_EQ(host.queued(), 2u);
    clock.advance(AppNoticeHost::kHideAnimation);
    EXPECT_EQ(host.text(), QStringLiteral("second"));
    // The third notice was already waiting, yet the second still gets its whole display time
    // before its own animation.
    clock.advance(AppNoticeHost::kDisplayTime + AppNoticeHost::kHideAnimation);
    EXPECT_EQ(host.text(), QStringLiteral("third"));
}

TEST_F(AppNoticeTest, ANoticeWithAnActionRemovesTheOthersAtOnceAndStays) {
    const auto shownBefore = plain("shown");
    const auto hiding = plain("queued");
    const auto sticky = withAction("failed");
    // The clock has not moved since the three calls, so both plain notices were closed without any
    // hide animation.
    EXPECT_TRUE(shownBefore.isClosed());
    EXPECT_TRUE(hiding.isClosed());
    EXPECT_EQ(host.text(), QStringLiteral("failed"));
    EXPECT_FALSE(host.leaving());
    EXPECT_FALSE(host.dismissible());
    EXPECT_EQ(host.actionLabel(), QStringLiteral("Retry"));
    EXPECT_EQ(host.tone(), QStringLiteral("danger"));

    clock.advance(std::chrono::hours(1));
    EXPECT_TRUE(host.shown());
    // A notice with an action refuses the user's ways of dismissing it, even a drag of 500 against
    // 500. Only its action or its controller can end it.
    host.closePressed();
    EXPECT_FALSE(host.dragReleased(500, 500));
    EXPECT_TRUE(host.shown());
    EXPECT_FALSE(host.leaving());

    // Closing through the controller works where the close icon did not, but still goes through
    // the hide animation.
    sticky.close();
    EXPECT_TRUE(host.leaving());
    clock.advance(AppNoticeHost::kHideAnimation);
    EXPECT_FALSE(host.shown());
    EXPECT_TRUE(sticky.isClosed());
}

TEST_F(AppNoticeTest, TheActionRunsOnceAndHidesItsNotice) {
    int pressed = 0;
    const auto notice = withAction("failed", [&pressed] { ++pressed; });
    host.actionPressed();
    // The second press arrives while the notice is leaving and must not run the action again.
    host.actionPressed();
    EXPECT_EQ(pressed, 1);
    clock.advance(AppNoticeHost::kHideAnimation);
    EXPECT_TRUE(notice.isClosed());
}

TEST_F(AppNoticeTest, AnActionThatThrowsGoesToTheLastResortAndTheNoticeStillHides) {
    // The sink has to be in place before the press, because the exception is reported from inside
    // actionPressed() rather than thrown to the caller.
    testing::ReportedErrors reported;
    withAction("failed", [] { throw std::runtime_error("action failed"); });
    host.actionPressed();
    ASSERT_EQ(reported.texts.size(), 1u);
    EXPECT_EQ(reported.texts.front(), QStringLiteral("action failed"));
    EXPECT_TRUE(host.leaving());
}

TEST_F(AppNoticeTest, ClosingHidesTheShownNoticeAndDropsAQueuedOne) {
    std::vector<QString> closed;
    const auto first = plain("first");
    const auto second = plain("second");
    const auto third = plain("third");
    first.onClosed([&closed] { closed.push_back(QStringLiteral("first")); });
    third.onClosed([&closed] { closed.push_back(QStringLiteral("third")); });
    // A queued notice has nothing to animate, so its callback runs inside close(), ahead of the
    // one for the notice on screen.
    third.close();
    EXPECT_EQ(closed, std::vector<QString>{QStringLiteral("third")});
    clock.advance(AppNoticeHost::kHideAnimation);
    EXPECT_EQ(host.text(), QStringLiteral("second"));
    EXPECT_EQ(host.queued(), 0u);
    EXPECT_EQ(closed, (std::vector<QString>{QStringLiteral("third"), QStringLiteral("first")}));

    bool toldLate = false;
    // Registering on a notice that is already closed runs the callback immediately, so late
    // callers are not left waiting.
    first.onClosed([&toldLate] { toldLate = true; });
    EXPECT_TRUE(toldLate);
}

TEST_F(AppNoticeTest, TheCloseIconHidesAndASwipeFarEnoughRemovesAtOnce) {
    plain("first");
    host.closePressed();
    EXPECT_TRUE(host.leaving());
    clock.advance(AppNoticeHost::kHideAnimation);
    EXPECT_FALSE(host.shown());

    const auto swiped = plain("second");
    // A drag of 100 against 400, a quarter, leaves the notice in place. One of -200, half the
    // distance the other way, removes it without an animation, and the return value tells which
    // happened.
    EXPECT_FALSE(host.dragReleased(100, 400));
    EXPECT_TRUE(host.shown());
    EXPECT_TRUE(host.dragReleased(-200, 400));
    EXPECT_FALSE(host.shown());
    EXPECT_TRUE(swiped.isClosed());
}

TEST_F(AppNoticeTest, ANewNoticeFromAClosedCallbackIsShown) {
    const auto first = plain("first");
    // The callback re-enters the host while it is finishing the first notice, so the host's state
    // must already allow a new one to be shown.
    first.onClosed([this] { plain("follow-up"); });
    clock.advance(AppNoticeHost::kDisplayTime + AppNoticeHost::kHideAnimation);
    EXPECT_EQ(host.text(), QStringLiteral("follow-up"));
    EXPECT_FALSE(host.leaving());
}

TEST_F(AppNoticeTest, ClosingDuringTheHideAnimationKeepsItsEnd) {
    const auto first = plain("first");
    clock.advance(AppNoticeHost::kDisplayTime);
    ASSERT_TRUE(host.leaving());
    // Halfway through the animation, none of the three requests below may restart or double the
    // running hide timer.
    clock.advance(AppNoticeHost::kHideAnimation / 2);
    first.close();
    host.closePressed();
    EXPECT_FALSE(host.dragReleased(0, 400));
    EXPECT_EQ(clock.activeTimers(), 1u);
    // Subtracting the half already spent gives the exact remainder even if the division rounded
    // down: 5 ticks would split into 2 and 3.
    clock.advance(AppNoticeHost::kHideAnimation - AppNoticeHost::kHideAnimation / 2);
    EXPECT_FALSE(host.shown());
    EXPECT_TRUE(first.isClosed());
    EXPECT_EQ(clock.activeTimers(), 0u);
}

// The window may go while notices are still shown or queued, some of whose callers keep their
// controller in their own closed callback.
TEST(AppNoticeHostLifetimeTest, DestroyingTheHostWithNoticesPendingLeavesNothingBehind) {
    testing::FakeClock clock;
    auto host = std::make_unique<AppNoticeHost>(clock);
    const auto shown = host->showAppNotice(QStringLiteral("persistent"), AppNoticeAction{QStringLiteral("Cancel"), [] {}});
    const auto queued = host->showAppNotice(QStringLiteral("queued"));
    // Each call would add 1 or 2, depending on isClosed(), so zero proves that the callback never
    // ran.
    int told = 0;
    // A caller that keeps its own controller in its closed callback.
    queued.onClosed([queued, &told] { told += static_cast<int>(queued.isClosed()) + 1; });

    host.reset();

    EXPECT_EQ(clock.activeTimers(), 0u);
    // The controllers outlive the host, so both calls must work without reaching into it.
    for (const AppNoticeController *notice : {&shown, &queued}) {
        EXPECT_TRUE(notice->isClosed());
        notice->close();
    }
    // What was still shown or queued is gone with the host; nobody is called back into a
    // teardown, but a caller that asks later learns it at once.
    EXPECT_EQ(told, 0);
    bool toldLate = false;
    queued.onClosed([&toldLate] { toldLate = true; });
    EXPECT_TRUE(toldLate);
}

} // namespace
} // namespace tarvo::ui
