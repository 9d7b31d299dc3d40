// The device page's view in a real window: rows found by their keys and pressed with the mouse,
// the dialog of a removal, the notices, and names shown as the plain text they are.
#include "device_page_fixture.hpp"
#include "screen_test_kit.hpp"

#include "features/devices/devices_module.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using Mode = DevicePageFixture::Mode;

// The times run against the expected order: this computer has the oldest, 08:00, then the tablet
// at 09:00 and the phone at 10:00. Sorting by time alone would put this computer last, so its
// first place must come from being the current device.
const DeviceJson kThis{"this-pc", "My PC", "windows", "Desktop", "2026-01-01T08:00:00Z"};
const DeviceJson kPhone{"phone", "Phone", "android", "Pixel", "2026-01-01T10:00:00Z"};
const DeviceJson kTablet{"tablet", "", "ipados", "iPad Air", "2026-01-01T09:00:00Z"};

// A test queues replies on the transport, calls show(), presses items by key and reads back their
// text, visibility and enabled state. The constructor registers the devices module with the
// window's engine, ahead of the first show().
class DevicePageViewTest : public DevicePageFixture {
protected:
    // The window (declared last) goes first, before the page its view reads.
    DevicePageViewTest() { app::registerDevicesModule(window.engine()); }

    // Keeps the fixture's services but points dialogs, notices and language at screen, the object
    // the window is also built from. So a test can click a dialog in the window and read a notice
    // from screen.notices.
    DeviceManagementPageServices services() override {
        auto services = DevicePageFixture::services();
        services.modals = &screen.modals;
        services.notices = &screen.notices;
        services.language = &screen.language;
        services.assetFolder = QStringLiteral(TARVO_TEST_ASSET_FOLDER);
        return services;
    }

    // Opens the page, shows it and waits until its rows are laid out.
    DeviceManagementPageState &show(Mode mode, std::int64_t deviceLimit) {
        // The checks below are EXPECT, as ASSERT returns without a value and cannot stand in a
        // function that returns a reference.
        auto &state = open(mode, deviceLimit);
        EXPECT_TRUE(window.show(&state));
        EXPECT_TRUE(window.waitForFrame());
        return state;
    }

    // A key with no item gives false just as a disabled item does, so false does not prove that
    // the item exists. isEnabled() also takes disabled ancestors into account.
    [[nodiscard]] bool enabled(const QString &key) const {
        const QQuickItem *item = window.find(key);
        return item != nullptr && item->isEnabled();
    }

    ScreenServices screen;
    ScreenWindow window{screen};
};

TEST_F(DevicePageViewTest, ThisComputersRowComesFirstBadgedAndCannotBeRemoved) {
    // The account screen binds this computer before it lists the devices, so two replies are
    // queued in that order. The recovery tests queue the list alone.
    transport->add(bindReply(kThis));
    transport->add(listReply({kTablet, kPhone, kThis}));
    show(Mode::accountScreen, 4);
    ASSERT_TRUE(window.shown(QStringLiteral("device-card-this-pc")));
    const qreal first = window.rectOf(QStringLiteral("device-card-this-pc")).top();
    EXPECT_LT(first, window.rectOf(QStringLiteral("device-card-phone")).top());
    EXPECT_LT(window.rectOf(QStringLiteral("device-card-phone")).top(),
              window.rectOf(QStringLiteral("device-card-tablet")).top());

    // Hidden badges may be among those found, so the visible ones are picked out: there must be
    // exactly one, and it must sit inside this computer's card.
    const auto badges = window.findAll(QStringLiteral("device-current-badge"));
    const auto shownBadge = std::find_if(badges.begin(), badges.end(), [](QQuickItem *b) { return b->isVisible(); });
    ASSERT_NE(shownBadge, badges.end());
    EXPECT_TRUE(window.find(QStringLiteral("device-card-this-pc"))->isAncestorOf(*shownBadge));
    EXPECT_EQ(std::count_if(badges.begin(), badges.end(), [](QQuickItem *b) { return b->isVisible(); }), 1);

    EXPECT_EQ(window.find(QStringLiteral("device-remove-this-pc")), nullptr);
    EXPECT_TRUE(window.shown(QStringLiteral("device-remove-phone")));
    EXPECT_EQ(window.textOf(QStringLiteral("device-slot-count")), QStringLiteral("3 / 4"));
    EXPECT_FALSE(window.shown(QStringLiteral("device-quota-notice")));
    EXPECT_FALSE(window.shown(QStringLiteral("device-continue-login")));
}

TEST_F(DevicePageViewTest, RemovingADeviceAtTheQuotaFreesTheSlotForContinue) {
    transport->add(listReply({kThis, kPhone, kTablet}));
    show(Mode::recovery, 3);
    EXPECT_EQ(window.textOf(QStringLiteral("device-slot-count")), QStringLiteral("3 / 3"));
    EXPECT_EQ(window.textOf(QStringLiteral("device-quota-notice-text")), english("device_quota_full"));
    EXPECT_FALSE(enabled(QStringLiteral("device-continue-login")));

    // One reply is queued for the removal and no new list after it: the row is expected to go, and
    // the count to fall from 3 / 3 to 2 / 3, without a reload.
    transport->add(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(window.click(QStringLiteral("device-remove-tablet")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
    ASSERT_TRUE(window.click(QStringLiteral("confirmation-dialog-confirm")));
    ASSERT_TRUE(window.waitFor([this] { return window.find(QStringLiteral("device-card-tablet")) == nullptr; }));

    EXPECT_EQ(window.textOf(QStringLiteral("device-slot-count")), QStringLiteral("2 / 3"));
    EXPECT_EQ(window.textOf(QStringLiteral("device-quota-notice-text")), english("device_quota_available"));
    EXPECT_TRUE(enabled(QStringLiteral("device-continue-login")));
    // In recovery mode the quota text on the page changes instead of a notice appearing.
    EXPECT_FALSE(screen.notices.shown());

    ASSERT_TRUE(window.click(QStringLiteral("device-continue-login")));
    EXPECT_TRUE(window.waitFor([this] { return continueCalls == 1; }));
}

TEST_F(DevicePageViewTest, OutsideRecoveryModeARemovalIsToldByANotice) {
    transport->add(bindReply(kThis));
    transport->add(listReply({kThis, kPhone}));
    show(Mode::accountScreen, 4);
    transport->add(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(window.click(QStringLiteral("device-remove-phone")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
    ASSERT_TRUE(window.click(QStringLiteral("confirmation-dialog-confirm")));
    ASSERT_TRUE(window.waitFor([this] { return screen.notices.shown(); }));
    EXPECT_EQ(screen.notices.text(), english("device_removed"));
    EXPECT_EQ(window.textOf(QStringLiteral("device-slot-count")), QStringLiteral("1 / 4"));
}

TEST_F(DevicePageViewTest, CancellingTheDialogChangesNothing) {
    transport->add(listReply({kPhone, kTablet}));
    show(Mode::recovery, 3);
    // Counted after the load, so an unchanged number shows that the cancelled removal sent
    // nothing.
    const auto requests = transport->log().requests.size();
    ASSERT_TRUE(window.click(QStringLiteral("device-remove-phone")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
    ASSERT_TRUE(window.click(QStringLiteral("confirmation-dialog-cancel")));
    ASSERT_TRUE(window.waitFor([this] { return !window.shown(QStringLiteral("confirmation-dialog")); }));
    EXPECT_EQ(transport->log().requests.size(), requests);
    EXPECT_TRUE(window.shown(QStringLiteral("device-card-phone")));
    EXPECT_EQ(window.textOf(QStringLiteral("device-slot-count")), QStringLiteral("2 / 3"));
    EXPECT_TRUE(enabled(QStringLiteral("device-remove-phone")));
}

TEST_F(DevicePageViewTest, BackIsDisabledWhileARemovalRuns) {
    transport->add(listReply({kPhone, kTablet}));
    auto &state = show(Mode::recovery, 2);
    EXPECT_TRUE(enabled(QStringLiteral("device-management-back")));
    // Held before the click, so the removal stays unfinished while the buttons are checked;
    // release() lets it end.
    held->hold();
    transport->add(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(window.click(QStringLiteral("device-remove-phone")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
    ASSERT_TRUE(window.click(QStringLiteral("confirmation-dialog-confirm")));
    ASSERT_TRUE(window.waitFor([&] { return state.removingId() == QStringLiteral("phone"); }));
    window.waitForFrame();
    EXPECT_FALSE(enabled(QStringLiteral("device-management-back")));
    EXPECT_FALSE(enabled(QStringLiteral("device-remove-tablet")));
    EXPECT_FALSE(enabled(QStringLiteral("device-management-refresh")));
    // The click's own result is left unchecked; the count of back calls is what matters. Its being
    // exactly 1 at the end also shows that this press was not kept and delivered later.
    window.click(QStringLiteral("device-management-back"));
    EXPECT_EQ(backCalls, 0);

    held->release();
    ASSERT_TRUE(window.waitFor([&] { return !state.busy(); }));
    window.waitForFrame();
    EXPECT_TRUE(enabled(QStringLiteral("device-management-back")));
    ASSERT_TRUE(window.click(QStringLiteral("device-management-back")));
    EXPECT_EQ(backCalls, 1);
}

TEST_F(DevicePageViewTest, ANameHoldingMarkupIsShownAsItsText) {
    // With a platform the page does not know and an empty model, the system label falls back to
    // the text for an unknown system.
    const DeviceJson marked{"marked", "<b>Den</b> &amp; <i>PC</i>", "beos", "", "2026-01-01T07:00:00Z"};
    transport->add(listReply({marked}));
    show(Mode::recovery, 2);
    const QQuickItem *name = window.find(QStringLiteral("device-name-marked"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("<b>Den</b> &amp; <i>PC</i>"));
    // The text property holds the same string whether or not markup is rendered, so the format is
    // checked too: the default, AutoText, would guess rich text from the tags.
    EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(window.textOf(QStringLiteral("device-system-marked")), english("device_unknown_system"));
}

} // namespace
} // namespace tarvo::testing
