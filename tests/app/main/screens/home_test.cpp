// The home screen with its controller in a real window: what each kind of account sees, the
// button's presses, the route picker's result, the TUN switch, and server texts shown literally.

#include "screen_inputs.hpp"
#include "screen_test_kit.hpp"

#include "main/screens/home/home_page.hpp"
#include "ui/app_text.hpp"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using connection::ConnectionState;
using testing::HomeCalls;

// The full view's row shows this node's own name, "Tokyo 3", whereas the simple view is given
// "Japan" separately. The two strings let a test tell which view is on screen.
node::NodeInfo tokyo() {
    node::NodeInfo node;
    node.name = QStringLiteral("Tokyo 3");
    node.exitCountryCode = QStringLiteral("JP");
    node.stability = QStringLiteral("available");
    node.available = true;
    node.latency = 120;
    return node;
}

// The id matters as much as the texts: a click on the banner is expected to report exactly "n-1".
control::ControlNotification banner() {
    control::ControlNotification notification;
    notification.id = QStringLiteral("n-1");
    notification.showBanner = true;
    notification.titleEn = QStringLiteral("Maintenance tonight");
    notification.bodyEn = QStringLiteral("Nodes restart at 02:00.");
    return notification;
}

// Expected texts are looked up in English, so comparisons with the screen hold only while the
// services keep that language. The test that switches to Russian looks its texts up itself.
QString text(const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); }

// Tests change the fields of calls, hand them over with rebuild(), then read the window or
// calls.record, where the callbacks note what the screen asked for. The services come first
// because the page and the window refer to them; members are destroyed in reverse order, so the
// services outlive both. The screen is already shown with the default inputs when a test body
// starts.
class HomeTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    HomePage home{{.language = &services.language, .modals = &services.modals}};
    testing::ScreenWindow window{services};
    HomeCalls calls;

    void SetUp() override {
        home.setInputs(calls.inputs());
        ASSERT_TRUE(window.show(&home));
    }
    // Changes to calls.base do nothing until fresh inputs are handed over here. The wait lets the
    // items follow before a test looks them up.
    void rebuild() {
        home.setInputs(calls.inputs());
        window.waitForFrame();
    }
    // "Special" stands for a signed-in account with the simple view off, which is the state that
    // shows the status label and the node row.
    void signInAsSpecial() {
        calls.signedIn = true;
        calls.base.simpleView = false;
        rebuild();
    }
};

// The rows run one after another on the same page, so each also tests the change from the row
// before it. For that reason the loop sets every varied input anew: a value left over from an
// earlier row would otherwise decide what is shown. A new column needs its own assignment there.
TEST_F(HomeTest, ShowsWhatEachKindOfAccountAndNodeListCalls) {
    struct Case {
        const char *name;
        bool signedIn;
        bool simple;
        bool node;
        bool noNodes;
        std::int64_t supportUnread;
        bool failedAttempt;
        bool supportReachable;
        bool banner;
        // Shown keys, and the key of the node card's label.
        std::vector<const char *> shown;
        std::vector<const char *> hidden;
        // Null skips the label check, for rows where the label is not the point.
        const char *nodeText;
    };
    const Case cases[] = {
        {"signed out", false, true, false, false, 0, false, true, true,
         {"home-connection-button", "home-node-card"},
         {"home-status-label", "home-tun-switch", "home-route-card", "notification-home-banner",
          "home-support-unread-card", "home-support-diagnostic-card"},
         "automatic_node"},
        {"signed out, no nodes", false, true, false, true, 0, false, true, false, {"home-node-card"}, {},
         "no_available_nodes"},
        {"ordinary, named node", true, true, true, false, 0, false, true, false,
         {"home-tun-switch", "home-route-card", "home-node-card"}, {"home-status-label"}, nullptr},
        {"special with node", true, false, true, false, 0, false, true, true,
         {"home-status-label", "home-tun-switch", "home-route-card", "notification-home-banner", "node-row-name"},
         {"home-node-label"}, nullptr},
        {"special, no nodes", true, false, false, true, 0, false, true, false, {"home-status-label"}, {},
         "no_available_nodes"},
        {"unread replies with a failed attempt", true, true, false, false, 3, true, true, false,
         {"home-support-unread-card"}, {"home-support-diagnostic-card"}, nullptr},
        {"failed attempt only", true, true, false, false, 0, true, true, false, {"home-support-diagnostic-card"},
         {"home-support-unread-card"}, nullptr},
        {"unread without a support action", true, true, false, false, 3, true, false, false, {},
         {"home-support-unread-card", "home-support-diagnostic-card"}, nullptr},
    };
    for (const Case &c : cases) {
        calls.signedIn = c.signedIn;
        calls.supportReachable = c.supportReachable;
        calls.base.simpleView = c.simple;
        calls.base.selectedNode = c.node ? std::optional(tokyo()) : std::nullopt;
        // The simple view takes its node name from a field of its own, so it is filled only when a
        // row has both a node and the simple view. The "special with node" row leaves it empty and
        // expects "Tokyo 3" from the node itself.
        calls.base.simpleNodeName = c.node && c.simple ? std::optional(QStringLiteral("Japan")) : std::nullopt;
        calls.base.noNodes = c.noNodes;
        // Unread replies win over a failed attempt: with 3 unread and "attempt-7" only the unread
        // card shows, with 0 unread the diagnostic card takes its place. When support is not
        // reachable neither shows, even with both inputs set.
        calls.base.supportUnreadCount = c.supportUnread;
        calls.base.lastFailedAttemptId = c.failedAttempt ? std::optional(QStringLiteral("attempt-7")) : std::nullopt;
        calls.base.bannerNotification = c.banner ? std::optional(banner()) : std::nullopt;
        rebuild();
        for (const char *key : c.shown) {
            EXPECT_TRUE(window.shown(QString::fromLatin1(key))) << c.name << ": " << key;
        }
        for (const char *key : c.hidden) {
            EXPECT_FALSE(window.shown(QString::fromLatin1(key))) << c.name << ": " << key;
        }
        // This asks the page object and not the window, so it holds for rows whose label item is
        // not on screen.
        if (c.nodeText != nullptr) {
            EXPECT_EQ(home.nodeLabel(), text(c.nodeText)) << c.name;
        }
        if (c.node) {
            EXPECT_EQ(window.textOf(c.simple ? QStringLiteral("home-node-label") : QStringLiteral("node-row-name")),
                      c.simple ? QStringLiteral("Japan") : QStringLiteral("Tokyo 3"))
                << c.name;
        }
    }
    // The last full-view card without a node names the reason.
    calls.base.simpleView = false;
    calls.base.selectedNode.reset();
    calls.base.noNodes = true;
    rebuild();
    EXPECT_EQ(home.nodeCard(), QStringLiteral("info"));
    EXPECT_EQ(home.nodeHint(), text("control_reason_no_available_nodes"));
    // With no node selected, this flag alone separates "no nodes" from automatic choice, so
    // clearing it must change both the label and the hint.
    calls.base.noNodes = false;
    rebuild();
    EXPECT_EQ(home.nodeLabel(), text("automatic_node"));
    EXPECT_EQ(home.nodeHint(), text("automatic_node_hint"));
}

// The cards a state does not show are not made at all, so the first screen pays only for what it
// shows; one made when its state comes is the one shown.
TEST_F(HomeTest, MakesOnlyTheCardsTheStateShows) {
    // Counts the items that exist, shown or not. A card that was made and merely hidden would give
    // 1 here, which window.shown() could not reveal.
    const auto made = [this](const char *key) { return window.findAll(QString::fromLatin1(key)).size(); };
    calls.base.bannerNotification = banner();
    rebuild();
    EXPECT_EQ(made("home-node-card"), 1u);
    // The banner is on this list although its data was handed over above: while signed out, having
    // a notification is not enough to make its card.
    for (const char *key : {"home-tun-switch", "home-route-card", "notification-home-banner",
                            "home-support-unread-card", "home-support-diagnostic-card", "node-row-name",
                            "home-connection-glow", "home-connection-burst"}) {
        EXPECT_EQ(made(key), 0u) << key;
    }
    signInAsSpecial();
    calls.base.selectedNode = tokyo();
    // The glow belongs to the connected state, so it is expected in the second list only because
    // of this line. The burst is checked only for its absence at the start.
    calls.base.connectionState = ConnectionState::connected;
    rebuild();
    for (const char *key : {"home-node-card", "home-tun-switch", "home-route-card", "notification-home-banner",
                            "node-row-name", "home-connection-glow"}) {
        EXPECT_EQ(made(key), 1u) << key;
        EXPECT_TRUE(window.shown(QString::fromLatin1(key))) << key;
    }
}

// A card the state does not show leaves no gap: the cards below close up to the spacing that lies
// between any two shown ones.
TEST_F(HomeTest, ACardNotShownLeavesNoGap) {
    signInAsSpecial();
    calls.base.selectedNode = tokyo();
    rebuild();
    // The distance from the bottom edge of the upper card to the top edge of the lower one. It
    // would be negative if they overlapped.
    const auto gap = [this](const char *upper, const char *lower) {
        return window.rectOf(QString::fromLatin1(lower)).top() - window.rectOf(QString::fromLatin1(upper)).bottom();
    };
    // The reference spacing has to be measured before the support card comes, while the node card
    // and the route card are still neighbours. Afterwards the support card lies between them, and
    // both new gaps must equal this value.
    const qreal withoutSupport = gap("home-node-card", "home-route-card");
    calls.base.supportUnreadCount = 3;
    rebuild();
    // The card is made as the frame is drawn; the layout closes up around it in a later one.
    const auto closedUp = [&] {
        return gap("home-node-card", "home-support-unread-card") == withoutSupport &&
               gap("home-support-unread-card", "home-route-card") == withoutSupport;
    };
    EXPECT_TRUE(window.waitFor(closedUp)) << gap("home-node-card", "home-support-unread-card") << " and "
                                          << gap("home-support-unread-card", "home-route-card") << ", not "
                                          << withoutSupport;
}

TEST_F(HomeTest, TheUnreadSupportCardCountsTheRepliesAndOpensSupport) {
    calls.signedIn = true;
    calls.base.supportUnreadCount = 3;
    // A failed attempt is set too, so the click also shows that the unread card is the one in
    // place when both reasons exist.
    calls.base.lastFailedAttemptId = QStringLiteral("attempt-7");
    rebuild();
    // The expected hint is made from the same template the app uses: "{count}" in the English text
    // becomes "3".
    EXPECT_EQ(home.supportHint(), text("support_unread").replace(QStringLiteral("{count}"), QStringLiteral("3")));
    ASSERT_TRUE(window.click(QStringLiteral("home-support-unread-card")));
    EXPECT_EQ(calls.record->supportOpened, 1);
}

TEST_F(HomeTest, TheBannerAndTheNodeCardOpenWhatTheyShow) {
    signInAsSpecial();
    calls.base.bannerNotification = banner();
    calls.base.selectedNode = tokyo();
    rebuild();
    EXPECT_EQ(window.textOf(QStringLiteral("notification-home-banner-title")), QStringLiteral("Maintenance tonight"));
    ASSERT_TRUE(window.click(QStringLiteral("notification-home-banner")));
    // Comparing the whole list checks two things at once: the banner passed on its own
    // notification's id, and it did so once.
    EXPECT_EQ(calls.record->notificationsOpened, std::vector<QString>{QStringLiteral("n-1")});
    ASSERT_TRUE(window.click(QStringLiteral("node-row-name")));
    EXPECT_EQ(calls.record->nodeListsOpened, 1);
}

TEST_F(HomeTest, TheButtonAsksTheShellOnceAndNothingWhileBusy) {
    // Only the first entry names std::pair. The list's element type is deduced from it, and the
    // plain braces that follow are converted to that type.
    for (const auto &[state, toggles] : {std::pair{ConnectionState::disconnected, 1}, {ConnectionState::connecting, 0},
                                         {ConnectionState::connected, 1}, {ConnectionState::disconnecting, 0}}) {
        // The record lives through the whole loop, so the count must start from zero for each
        // state. Without this the connected state would read 2 instead of 1.
        calls.record->toggles = 0;
        calls.base.connectionState = state;
        rebuild();
        // The click has to land in the busy states as well. Only then does a count of 0 mean that
        // the button ignored the press, not that the press missed.
        ASSERT_TRUE(window.click(QStringLiteral("home-connection-button")));
        EXPECT_EQ(calls.record->toggles, toggles) << static_cast<int>(state);
        // Progress is expected exactly in the states that ignore presses, so the expected count
        // serves as the busy flag: 0 for connecting and disconnecting, 1 for the other two.
        EXPECT_EQ(window.shown(QStringLiteral("home-connection-progress")), toggles == 0);
    }
}

TEST_F(HomeTest, ThePickerReportsOnlyAnotherModeThanTheOneItOpenedWith) {
    signInAsSpecial();
    // Another mode: one call with it.
    ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
    ASSERT_TRUE(window.shown(QStringLiteral("home-route-sheet")));
    ASSERT_TRUE(window.click(QStringLiteral("home-route-option-global")));
    // Choosing an option closes the sheet at once, which is why each later step has to click the
    // route card again.
    EXPECT_FALSE(window.shown(QStringLiteral("home-route-sheet")));
    EXPECT_EQ(calls.record->routeModes, std::vector<RouteMode>{RouteMode::global});

    // The same mode, or a dismissal: nothing.
    calls.record->routeModes.clear();
    ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
    // The report above only went into the record; calls.base.routeMode was not changed. Smart is
    // therefore still the current mode, and picking it counts as no change.
    ASSERT_TRUE(window.click(QStringLiteral("home-route-option-smart")));
    ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
    ASSERT_TRUE(window.clickAt({20, 20})); // the backdrop
    EXPECT_FALSE(window.shown(QStringLiteral("home-route-sheet")));
    EXPECT_TRUE(calls.record->routeModes.empty());

    // A rebuild while the sheet is open leaves the mode it compares with.
    ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
    calls.base.routeMode = RouteMode::global;
    rebuild();
    // The sheet opened on smart and the inputs moved to global underneath it. Compared with the
    // current inputs this pick would be no change and go unreported; compared with the opening
    // mode it is one, so exactly one call is expected.
    ASSERT_TRUE(window.click(QStringLiteral("home-route-option-global")));
    EXPECT_EQ(calls.record->routeModes, std::vector<RouteMode>{RouteMode::global});
}

TEST_F(HomeTest, ThePickerStaysClosedUntilTheChangeItAskedForHasEnded) {
    signInAsSpecial();
    // Makes the recorded route change stay pending until complete() is called. It takes effect
    // without a rebuild, but must be set before the option is clicked, since that click starts the
    // change.
    calls.record->heldRouteChange.emplace();
    ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
    ASSERT_TRUE(window.click(QStringLiteral("home-route-option-global")));
    // The sheet goes away with the choice itself, not with the end of the change, which is still
    // held at this point.
    EXPECT_FALSE(window.shown(QStringLiteral("home-route-sheet")));
    ASSERT_EQ(calls.record->routeModes, std::vector<RouteMode>{RouteMode::global});
    // While the change runs, neither the card nor the view opens the picker again.
    ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
    // Calling the page directly covers the way in that does not pass through the card, so a guard
    // on the card's click alone would not be enough.
    home.showRouteModePicker();
    window.waitForFrame();
    EXPECT_EQ(services.modals.depth(), 0);
    // Ends the held change. The frame after it gives the page time to resume before the card is
    // clicked again, and this time the picker must open.
    calls.record->heldRouteChange->complete();
    window.waitForFrame();
    ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
    EXPECT_EQ(services.modals.depth(), 1);
    EXPECT_TRUE(window.shown(QStringLiteral("home-route-sheet")));
}

TEST_F(HomeTest, TheRouteCardDoesNothingWhileAConnectionStartsOrStops) {
    signInAsSpecial();
    for (const ConnectionState state : {ConnectionState::connecting, ConnectionState::disconnecting}) {
        calls.base.connectionState = state;
        rebuild();
        // The click itself succeeds, so the card is still there to be hit. The modal depth of 0
        // then shows that it opened nothing.
        ASSERT_TRUE(window.click(QStringLiteral("home-route-card")));
        EXPECT_EQ(services.modals.depth(), 0);
    }
}

// Each state is checked at both ends: the values the page offers, then the text and dot actually
// drawn. A broken binding between them would pass the first half and fail the second.
TEST_F(HomeTest, TheStatusLabelShowsEachStateInItsColourAndPulsesWhileBusy) {
    struct Case {
        ConnectionState state;
        const char *key;
        QRgb colour;
        bool pulsing;
    };
    const Case cases[] = {
        {ConnectionState::connected, "connected", 0x65E8B7, false},
        {ConnectionState::connecting, "connecting", 0x83D7FF, true},
        {ConnectionState::disconnecting, "disconnecting", 0x83D7FF, true},
        {ConnectionState::disconnected, "disconnected", 0x91A1C6, false},
    };
    signInAsSpecial();
    for (const Case &c : cases) {
        calls.base.connectionState = c.state;
        rebuild();
        EXPECT_EQ(home.statusText(), text(c.key)) << c.key;
        // The table holds colours without alpha, while QColor::rgb() returns an opaque value, so
        // the top byte is added before comparing: 0x65E8B7 becomes 0xFF65E8B7.
        EXPECT_EQ(home.statusColor().rgb(), 0xFF000000 | c.colour) << c.key;
        EXPECT_EQ(home.statusPulsing(), c.pulsing) << c.key;
        EXPECT_EQ(window.textOf(QStringLiteral("home-status-text")), text(c.key)) << c.key;
        // The dot: the first item of the label's row.
        const QQuickItem *label = window.find(QStringLiteral("home-status-label"));
        // constFirst() needs a non-empty list, hence the fatal checks at both levels. The dot is
        // found by position, as the first child of the label's first child, so putting another
        // item before either of them breaks this lookup.
        ASSERT_TRUE(label != nullptr && !label->childItems().isEmpty());
        const QQuickItem *row = label->childItems().constFirst();
        ASSERT_FALSE(row->childItems().isEmpty());
        const QQuickItem *dot = row->childItems().constFirst();
        EXPECT_EQ(dot->property("pulsing").toBool(), c.pulsing) << c.key;
        EXPECT_EQ(dot->property("color").value<QColor>().rgb(), 0xFF000000 | c.colour) << c.key;
        EXPECT_DOUBLE_EQ(dot->width(), 7) << c.key;
    }
}

TEST_F(HomeTest, TheTunSwitchAsksAndKeepsShowingTheShellsMode) {
    calls.signedIn = true;
    rebuild();
    ASSERT_TRUE(window.click(QStringLiteral("home-tun-switch")));
    // The request may reach the record some time after the click, so the test waits for it before
    // comparing.
    ASSERT_TRUE(window.waitFor([this] { return !calls.record->trafficModes.empty(); }));
    EXPECT_EQ(calls.record->trafficModes, std::vector<bool>{true});
    // The request was recorded but calls.base.trafficMode has not changed, so the switch must
    // still show off. It turns on only when new inputs say TUN, which the rebuild below provides.
    EXPECT_FALSE(window.find(QStringLiteral("home-tun-switch"))->property("value").toBool());
    calls.base.trafficMode = connection::ConnectionTrafficMode::tun;
    rebuild();
    EXPECT_TRUE(window.find(QStringLiteral("home-tun-switch"))->property("value").toBool());
}

TEST_F(HomeTest, NothingOfTheScreenChangesWhileTheButtonPulses) {
    calls.base.connectionState = ConnectionState::connected;
    rebuild();
    // The spies are made after the rebuild, so the signals that handing over new inputs may send
    // are not counted.
    QSignalSpy homeChanges(&home, &HomePage::changed);
    QSignalSpy buttonChanges(home.button(), &ConnectionButton::changed);
    const QQuickItem *button = window.find(QStringLiteral("home-connection-button"));
    const double before = button->property("pulse").toDouble();
    // Waiting for the value to move shows that the animation really ran. Without that, the two
    // zero counts below would also hold for a button that stands still.
    ASSERT_TRUE(window.waitFor([&] { return button->property("pulse").toDouble() != before; }));
    EXPECT_EQ(homeChanges.count(), 0);
    EXPECT_EQ(buttonChanges.count(), 0);
}

} // namespace
} // namespace tarvo::app

namespace tarvo::app {
namespace {

TEST_F(HomeTest, EveryControllerOfTheScreenShowsTheNewLanguage) {
    signInAsSpecial();
    QSignalSpy homeChanges(&home, &HomePage::changed);
    QSignalSpy buttonChanges(home.button(), &ConnectionButton::changed);
    QSignalSpy rowChanges(home.nodeRow(), &NodeRow::changed);
    services.language.setLanguage(ui::AppLanguage::russian);
    // The counts are read before any frame is waited for, so each controller must announce the
    // language while setLanguage() runs, and exactly once. A second signal would make the items
    // update twice for one change.
    EXPECT_EQ(homeChanges.count(), 1);
    EXPECT_EQ(buttonChanges.count(), 1);
    EXPECT_EQ(rowChanges.count(), 1);
    // The signals have arrived, but the items' texts are read only after a frame, when the new
    // strings are in place.
    window.waitForFrame();
    EXPECT_EQ(window.textOf(QStringLiteral("home-status-text")),
              ui::AppText::value(ui::AppLanguage::russian, QStringLiteral("disconnected")));
    EXPECT_EQ(window.textOf(QStringLiteral("home-connection-label")),
              ui::AppText::value(ui::AppLanguage::russian, QStringLiteral("connect")));
}

} // namespace
} // namespace tarvo::app

namespace tarvo::app {
namespace {

// In the main window's frame, the fullest home screen (banner, support card, route card) fits the
// default window without scrolling, in every language; on the narrowest window it scrolls in a
// clipped area below the banner.
TEST(FramedHomeTest, TheFullestHomeFitsTheDefaultWindowAndScrollsBelowTheBannerWhenNarrow) {
    testing::ScreenServices services;
    testing::FramedHome screens(services);
    testing::HomeCalls calls;
    calls.signedIn = true;
    calls.base.simpleView = false;
    calls.base.selectedNode = tokyo();
    calls.base.bannerNotification = banner();
    calls.base.supportUnreadCount = 3;
    testing::FrameCalls frameCalls;
    frameCalls.signedIn = true;
    screens.setInputs(calls, frameCalls);
    testing::ScreenWindow window(services, {470, 780});
    ASSERT_TRUE(window.show(&screens.frame));
    // English comes last, so the narrow-window checks after the loop run with English texts.
    for (const auto language : {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
        services.language.setLanguage(language);
        // Two frames for each language: as the gap test shows, a layout may settle in a later
        // frame than the one in which its items changed. Measuring too early could read the
        // previous language's heights.
        ASSERT_TRUE(window.waitForFrame());
        ASSERT_TRUE(window.waitForFrame());
        // Adds the language code to any failure in this pass, since the checks themselves do not
        // name it.
        SCOPED_TRACE(ui::appLanguageCode(language).toStdString());
        const QQuickItem *scroller = window.find(QStringLiteral("home-scroller"));
        ASSERT_NE(scroller, nullptr);
        // Fitting without scrolling means that the content is no taller than its viewport. Half a
        // pixel is allowed for fractional layout: a height of 600 accepts 600.4 but not 601.
        EXPECT_LE(scroller->property("contentHeight").toDouble(), scroller->height() + 0.5);
        const QRectF route = window.rectOf(QStringLiteral("home-route-card"));
        EXPECT_TRUE(window.rectOf(QStringLiteral("home-scroller")).contains(route)) << "the route card is whole";
        EXPECT_GE(window.rectOf(QStringLiteral("home-scroller")).top(),
                  window.rectOf(QStringLiteral("notification-home-banner")).bottom());
    }
    window.resize({360, 580});
    const QQuickItem *scroller = window.find(QStringLiteral("home-scroller"));
    ASSERT_NE(scroller, nullptr);
    // Content taller than the scroller is painted outside its bounds unless it is clipped, so
    // without this the scrolled cards could be drawn over the banner above.
    EXPECT_TRUE(scroller->clip());
    EXPECT_GE(window.rectOf(QStringLiteral("home-scroller")).top(),
              window.rectOf(QStringLiteral("notification-home-banner")).bottom());
}

} // namespace
} // namespace tarvo::app
