// The device page's controller over a control client with scripted exchanges: what it lists and
// in which order, how it reports failures, which controls it enables in each state, and removal
// and continue with their confirmations, notices and reloads.
#include "device_page_fixture.hpp"

#include "base/errors/control_api_exception.hpp"
#include "reported_errors.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using Mode = DevicePageFixture::Mode;

// Scripts the server's replies, runs the device page's state object against them and reads back
// its getters, its listed ids and the request log. Replies are queued in the order the page will
// ask for them: the account screen binds the session and then lists, while recovery mode only
// lists. `held`, `signOutGate` and `continueGate` keep a call waiting so that a test can look at
// the page in between, and `settle()` runs the page's work to its end. The fixture's counters,
// request log and failure settings live as long as the test, so the table-driven tests reset them
// or compare against a count taken beforehand.
const DeviceJson kNeverSeen{"old-mac", "Old Mac", "macos", "", nullptr};
// The last two values are the revoked and the removed flag. Both devices have a last-active time,
// so only the flags can explain why they are missing from a list.
const DeviceJson kRevoked{"revoked", "Revoked", "linux", "", "2026-01-01T11:00:00Z", true, false};
const DeviceJson kRemoved{"removed", "Removed", "linux", "", "2026-01-01T11:30:00Z", false, true};

class DevicePageTest : public DevicePageFixture {};

TEST_F(DevicePageTest, ListsTheActiveDevicesWithThisComputerFirstAndTheUnseenLast) {
    transport->add(bindReply(kThis));
    // The reply mixes the order on purpose and holds six devices, two of them inactive. The order
    // checked below therefore comes from the page, and the slot count of 4 shows that revoked and
    // removed devices take no slot.
    transport->add(listReply({kNeverSeen, kRevoked, kTablet, kThis, kRemoved, kPhone}));
    auto &state = open(Mode::accountScreen);

    // The session is bound to the device before the list is asked for, and that binding is what
    // tells the page which row is this computer.
    EXPECT_EQ(requestLines(), (std::vector<QByteArray>{"POST /api/v1/devices/session", "GET /api/v1/devices"}));
    EXPECT_EQ(*transport->log().requests[0].body, R"({"deviceToken":"device-token-1"})");
    EXPECT_EQ(listedIds(), (std::vector<QString>{"this-pc", "phone", "tablet", "old-mac"}));
    EXPECT_EQ(state.currentDeviceId(), QStringLiteral("this-pc"));
    EXPECT_EQ(state.slotCount(), QStringLiteral("4 / 4"));
    EXPECT_DOUBLE_EQ(state.slotFill(), 1.0);
    EXPECT_EQ(state.slotsAnnouncement(), QStringLiteral("4 of 4 devices used"));
    EXPECT_EQ(state.listContent(), QStringLiteral("devices"));
    EXPECT_TRUE(state.quotaSummaryShown());
    EXPECT_FALSE(state.recovering());
    EXPECT_FALSE(state.quotaNoticeShown());

    const auto *model = state.devices();
    // Reads a row through the model's roles, the same way a view does.
    const auto role = [&](int row, DeviceListModel::Role r) { return model->data(model->index(row), r); };
    EXPECT_TRUE(role(0, DeviceListModel::currentRole).toBool());
    EXPECT_FALSE(role(1, DeviceListModel::currentRole).toBool());
    EXPECT_EQ(role(2, DeviceListModel::nameRole).toString(), QStringLiteral("iPad Air"));
    EXPECT_EQ(role(2, DeviceListModel::systemTextRole).toString(), QStringLiteral("iPadOS"));
    EXPECT_EQ(role(1, DeviceListModel::lastSeenTextRole).toString(), QStringLiteral("Last active: 2026-01-01 13:00"));
    EXPECT_EQ(role(3, DeviceListModel::lastSeenTextRole).toString(), QStringLiteral("Last active: Not set"));
    EXPECT_EQ(role(1, DeviceListModel::removeTooltipRole).toString(), QStringLiteral("Remove device · Phone"));
    EXPECT_EQ(role(0, DeviceListModel::tilePictureRole).toUrl(),
              QUrl::fromLocalFile(QStringLiteral("/assets/device_platforms/windows.png")));
}

TEST_F(DevicePageTest, RecoveryModeListsWithoutBindingAndShowsWhetherASlotIsFree) {
    struct Case {
        const char *name;
        std::int64_t limit;
        QString notice;
        QString tone;
        bool slot;
    };
    const Case cases[] = {
        {"at the limit", 2, english("device_quota_full"), QStringLiteral("warning"), false},
        {"below it", 3, english("device_quota_available"), QStringLiteral("success"), true},
        // No slots at all: an empty ring and never a free slot.
        {"without slots", 0, english("device_quota_full"), QStringLiteral("warning"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two of the three devices are active, so the page counts 2 used slots against each limit:
        // 2 of 2 is full, and 2 of 3 leaves one free.
        transport->add(listReply({kPhone, kTablet, kRevoked}));
        auto &state = open(Mode::recovery, c.limit);
        // The log grows over the cases, so only its last line belongs to this one.
        EXPECT_EQ(requestLines().back(), "GET /api/v1/devices");
        EXPECT_FALSE(state.currentDeviceId().has_value());
        EXPECT_EQ(listedIds(), (std::vector<QString>{"phone", "tablet"}));
        EXPECT_TRUE(state.quotaNoticeShown());
        EXPECT_EQ(state.quotaNoticeText(), c.notice);
        EXPECT_EQ(state.quotaNoticeTone(), c.tone);
        EXPECT_EQ(state.hasSlot(), c.slot);
        EXPECT_EQ(state.continueEnabled(), c.slot);
        // The expected fill is 1.0 for a limit of 2 and two thirds for 3. A limit of 0 is handled
        // apart, because the share cannot be computed by dividing by it.
        EXPECT_EQ(state.slotFill(), c.limit == 0 ? 0.0 : std::min(1.0, 2.0 / static_cast<double>(c.limit)));
    }
}

TEST_F(DevicePageTest, FailuresShowTheirTextAndKeepThePreviousList) {
    struct Case {
        const char *name;
        std::function<void(ScriptedTransport &)> script; // the replies of the failing refresh
        const char *key;
        int signOuts;
    };
    // A refresh on the account screen binds the session again before it lists, so the script
    // answers that binding normally and lets only the list request fail.
    const auto failingList = [](ScriptedReply reply) {
        return [reply](ScriptedTransport &t) {
            t.add(bindReply(kThis));
            t.add(reply);
        };
    };
    // The error code in the body picks the text where the page has one for it, and other failures
    // fall back to the general text. A 401 also signs out, whichever of the two calls gets it; on
    // the binding it ends the refresh, so that case queues no list reply.
    const Case cases[] = {
        {"503 on the list", failingList(errorReply(503, "unavailable")), "device_request_failed", 0},
        {"malformed list", failingList(ScriptedReply::json(200, "{\"devices\":")), "device_request_failed", 0},
        {"list that is no list", failingList(ScriptedReply::json(200, R"({"devices":5})")), "device_request_failed", 0},
        {"dropped connection",
         failingList(ScriptedReply::failingOpen(
             http::HttpException(http::HttpFailureKind::connectionReset, QStringLiteral("reset")))),
         "device_request_failed", 0},
        {"401 on the list", failingList(errorReply(401, "unauthorized")), "device_request_failed", 1},
        {"401 on the binding", [](ScriptedTransport &t) { t.add(errorReply(401, "unauthorized")); },
         "device_request_failed", 1},
        {"quota code", failingList(errorReply(409, "device_limit_reached")), "device_quota_full", 0},
        {"forbidden code", failingList(errorReply(403, "forbidden")), "device_remove_forbidden", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter belongs to the fixture and would otherwise carry the sign-outs of earlier
        // cases into this one.
        signOutCalls = 0;
        transport->add(bindReply(kThis));
        transport->add(listReply({kThis, kPhone}));
        auto &state = open(Mode::accountScreen);
        ASSERT_EQ(listedIds().size(), 2U);

        c.script(*transport);
        state.refresh();
        settle();
        EXPECT_EQ(state.errorText(), english(c.key));
        EXPECT_EQ(signOutCalls, c.signOuts);
        EXPECT_EQ(listedIds(), (std::vector<QString>{"this-pc", "phone"}));
        EXPECT_TRUE(state.quotaSummaryShown());
        EXPECT_EQ(state.listContent(), QStringLiteral("devices"));
        // No free slot is reported while the error stands, although the kept list holds just 2
        // devices and the account screen's page has 4 slots.
        EXPECT_FALSE(state.hasSlot());
    }
}

TEST_F(DevicePageTest, AFirstLoadThatFailsShowsOnlyTheError) {
    // Opening the page uses up the empty list, and the refresh gets the 500. With no devices to
    // keep on screen, the failure hides the quota summary too, and the list area shows neither
    // devices nor the "empty" content.
    transport->add(listReply({}));
    transport->add(errorReply(500, "boom"));
    auto &state = open(Mode::recovery, 3);
    EXPECT_EQ(state.listContent(), QStringLiteral("empty"));
    state.refresh();
    settle();
    EXPECT_EQ(state.errorText(), english("device_request_failed"));
    EXPECT_FALSE(state.quotaSummaryShown());
    EXPECT_FALSE(state.quotaNoticeShown());
    EXPECT_EQ(state.listContent(), QString());
    EXPECT_FALSE(state.continueEnabled());
}

TEST_F(DevicePageTest, A401WaitsForSignOutBeforeItShowsAnyText) {
    // Sign-out will not finish until this promise is resolved, which gives the test time to look
    // at the page between the 401 and its error text.
    signOutGate = std::make_shared<async::Promise<void>>();
    transport->add(errorReply(401, "unauthorized"));
    // The page is built here directly because `open` returns only after the load has ended, and
    // this load cannot end while sign-out waits.
    page = std::make_unique<DeviceManagementPageState>(inputsFor(Mode::recovery), services());
    ASSERT_TRUE(spinUntil([this] { return signOutCalls == 1; }));
    // The page still counts as loading while sign-out runs, and the error appears only once the
    // gate is released.
    EXPECT_TRUE(page->loading());
    EXPECT_EQ(page->errorText(), QString());

    releaseAll();
    settle();
    EXPECT_EQ(page->errorText(), english("device_request_failed"));
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(signOutCalls, 1);
}

TEST_F(DevicePageTest, APageClosedWhileItsCallsWaitChangesNothingAfterThem) {
    struct Case {
        const char *name;
        std::function<void()> wait; // opens the page and leaves one of its calls waiting
    };
    // Builds the page without waiting for its load; processing events lets the load run up to the
    // point where it is held.
    const auto startLoading = [this] {
        page = std::make_unique<DeviceManagementPageState>(inputsFor(Mode::recovery), services());
        QCoreApplication::processEvents();
    };
    // Outside recovery mode a removal that went on would show its notice.
    const auto removeHeld = [this](ScriptedReply reply) {
        transport->add(bindReply(kThis));
        transport->add(listReply({kThis, kPhone}));
        open(Mode::accountScreen);
        // Held only after the page has loaded, so that the removal is the call left waiting.
        held->hold();
        transport->add(std::move(reply));
        page->remove(QStringLiteral("phone"));
        answer(true);
        QCoreApplication::processEvents();
    };
    // `arm` makes continue wait, once the page has loaded.
    const auto continueHeld = [this](const std::function<void()> &arm) {
        // One device against a limit of 2 leaves a slot free; without it `continueLogin` would do
        // nothing and there would be no call to wait for.
        transport->add(listReply({kPhone}));
        open(Mode::recovery, 2);
        arm();
        page->continueLogin();
        QCoreApplication::processEvents();
    };
    const Case cases[] = {
        {"for the list",
         [this, startLoading] {
             transport->add(listReply({kPhone}));
             held->hold();
             startLoading();
         }},
        {"for sign-out after a 401",
         [this, startLoading] {
             transport->add(errorReply(401, "unauthorized"));
             signOutGate = std::make_shared<async::Promise<void>>();
             startLoading();
         }},
        {"for the removal", [removeHeld] { removeHeld(ScriptedReply::json(200, "{}")); }},
        {"for sign-out after a removal answered 401",
         [this, removeHeld] {
             signOutGate = std::make_shared<async::Promise<void>>();
             removeHeld(errorReply(401, "unauthorized"));
             // The removal's 401 has to arrive before sign-out can start, so the exchange is let
             // go here and the wait moves on to the sign-out gate.
             held->release();
             EXPECT_TRUE(spinUntil([this] { return signOutCalls == 1; }));
         }},
        {"for continue",
         [this, continueHeld] {
             continueHeld([this] { continueGate = std::make_shared<async::Promise<void>>(); });
         }},
        {"for continue that then fails",
         [this, continueHeld] {
             continueHeld([this] {
                 continueGate = std::make_shared<async::Promise<void>>();
                 // With both set, the sign-in waits at the gate and fails after it opens, by which
                 // time the page is gone.
                 continueFailure = std::make_exception_ptr(ControlApiException(QStringLiteral("x"), QString()));
             });
         }},
        {"for the reload after a failed continue",
         [this, continueHeld] {
             continueHeld([this] {
                 // No gate here: the sign-in fails at once, and the held exchange stops the page
                 // in the reload that follows.
                 continueFailure = std::make_exception_ptr(ControlApiException(QStringLiteral("x"), QString()));
                 held->hold();
                 transport->add(listReply({kPhone}));
             });
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReportedErrors reported;
        // Cases that make continue fail leave the failure set, so it is cleared before the next
        // one.
        continueFailure = nullptr;
        signOutCalls = 0;
        c.wait();
        // Proves that a call really is pending; closing an idle page would show nothing.
        ASSERT_TRUE(page->busy());
        // The page goes first and its calls are released afterwards, so whatever they do next runs
        // without the page.
        page.reset();
        held->release();
        releaseAll();
        // The exchanges still run to their end after the page is closed, and waiting for the
        // script to be used up makes sure the checks below come after them.
        EXPECT_TRUE(spinUntil([this] { return transport->log().replies.empty(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(reported.texts.empty());
        EXPECT_FALSE(notices.shown());
    }
}

TEST_F(DevicePageTest, EnablesEachControlAsTheStateAllows) {
    // back, "not busy" (refresh, pull-down and remove), continue.
    struct Expected {
        bool back;
        bool idle;
        bool proceed;
    };
    struct Case {
        const char *name;
        std::int64_t limit;
        std::function<void(DeviceManagementPageState &)> reach;
        Expected expected;
    };
    // Back stays enabled during an ordinary load but not during a removal, a sign-in or the reload
    // after a failed sign-in. Continue needs an idle page, a free slot and no error on display.
    // The first two cases differ only in the limit: the two listed devices leave a slot free with
    // 3 and none with 2.
    const Case cases[] = {
        {"loaded, slot free", 3, [](DeviceManagementPageState &) {}, {true, true, true}},
        {"loaded, quota full", 2, [](DeviceManagementPageState &) {}, {true, true, false}},
        {"loading", 3,
         [this](DeviceManagementPageState &s) {
             held->hold();
             transport->add(listReply({kPhone}));
             s.refresh();
         },
         {true, false, false}},
        {"error shown, slot free", 3,
         [this](DeviceManagementPageState &s) {
             transport->add(errorReply(503, "unavailable"));
             s.refresh();
             settle();
         },
         {true, true, false}},
        {"removing", 3,
         [this](DeviceManagementPageState &s) {
             held->hold();
             transport->add(ScriptedReply::json(200, "{}"));
             s.remove(QStringLiteral("phone"));
             answer(true);
         },
         {false, false, false}},
        {"continuing", 3,
         [this](DeviceManagementPageState &s) {
             continueGate = std::make_shared<async::Promise<void>>();
             s.continueLogin();
         },
         {false, false, false}},
        {"reloading after a failed continue", 3,
         [this](DeviceManagementPageState &s) {
             continueFailure = std::make_exception_ptr(ControlApiException(QStringLiteral("x"), QString()));
             held->hold();
             transport->add(listReply({kPhone}));
             s.continueLogin();
         },
         {false, false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        continueFailure = nullptr;
        transport->add(listReply({kPhone, kTablet}));
        auto &state = open(Mode::recovery, c.limit);
        // Brings the loaded page into the state under test. Some cases leave a call waiting, which
        // is let go only at the end of the loop.
        c.reach(state);
        // Lets the steps that are not held go on, such as the failing sign-in that leads into its
        // reload.
        QCoreApplication::processEvents();
        EXPECT_EQ(state.backEnabled(), c.expected.back);
        EXPECT_EQ(!state.busy(), c.expected.idle);
        EXPECT_EQ(state.continueEnabled(), c.expected.proceed);

        // Remove asks only when idle.
        state.remove(QStringLiteral("tablet"));
        EXPECT_EQ(dialog() != nullptr, c.expected.idle);
        if (dialog()) {
            answer(false);
        }

        // Back runs the opener's action only when enabled; refresh starts a load only when idle.
        const int backBefore = backCalls;
        state.back();
        EXPECT_EQ(backCalls - backBefore, c.expected.back ? 1 : 0);
        // A reply is queued only where the refresh should go out; queued for a busy page, it would
        // be left over and fail the last check of the loop.
        if (c.expected.idle) {
            transport->add(listReply({kPhone, kTablet}));
        }
        const auto requestsBefore = transport->log().requests.size();
        state.refresh(); // held exchanges are logged only once they go on
        EXPECT_EQ(transport->log().requests.size() - requestsBefore, c.expected.idle ? 1U : 0U);
        // The waiting calls must finish before the next case opens its own page, or they would
        // take replies meant for it.
        held->release();
        releaseAll();
        settle();
        EXPECT_TRUE(transport->log().replies.empty());
    }
}

TEST_F(DevicePageTest, BackClosesThePageWhenTheOpenerGaveNoAction) {
    transport->add(bindReply(kThis));
    transport->add(listReply({kThis}));
    // On the account screen the page is given no back action, so `back()` emits `closeRequested`
    // and leaves closing to whoever shows the page.
    auto &state = open(Mode::accountScreen);
    int closes = 0;
    QObject::connect(&state, &DeviceManagementPageState::closeRequested, [&] { ++closes; });
    state.back();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(backCalls, 0);
}

TEST_F(DevicePageTest, RemovesAConfirmedDeviceAndTellsOnlyOutsideRecoveryMode) {
    // Recovery mode first: the notice of the account screen's removal would stay up.
    for (const Mode mode : {Mode::recovery, Mode::accountScreen}) {
        const bool recovery = mode == Mode::recovery;
        SCOPED_TRACE(recovery ? "recovery" : "account screen");
        // The fixture records each question that is asked; the list is emptied so that index 0 is
        // this mode's question.
        questions.clear();
        if (!recovery) {
            transport->add(bindReply(kThis));
        }
        transport->add(listReply({kThis, kPhone, kTablet}));
        auto &state = open(mode, 3);
        // Only the removal is answered. The row leaves the list without a reload, and so the
        // removal request is still the last one in the log.
        transport->add(ScriptedReply::json(200, "{}"));
        state.remove(QStringLiteral("tablet"));
        answer(true);
        settle();

        ASSERT_EQ(questions.size(), 1U);
        EXPECT_EQ(questions[0].title, english("device_remove_title"));
        // The name stands between U+2068 and U+2069, the Unicode marks that isolate its writing
        // direction from the sentence around it.
        EXPECT_EQ(questions[0].message,
                  QStringLiteral("Removing \u2068iPad Air\u2069 will sign it out and free a slot. It can sign in again later."));
        EXPECT_EQ(questions[0].confirmLabel, english("device_remove"));
        EXPECT_EQ(questions[0].cancelLabel, english("cancel"));
        EXPECT_TRUE(questions[0].destructive);
        EXPECT_EQ(requestLines().back(), "POST /api/v1/devices/tablet/remove");
        // Without a device token nothing is this computer: the list is by time alone.
        EXPECT_EQ(listedIds(), recovery ? (std::vector<QString>{"phone", "this-pc"})
                                        : (std::vector<QString>{"this-pc", "phone"}));
        EXPECT_EQ(state.slotCount(), QStringLiteral("2 / 3"));
        EXPECT_EQ(notices.shown(), !recovery);
        if (recovery) {
            // The removal takes the page from 3 of 3 slots to 2 of 3, so in recovery mode the
            // notice itself tells the user that a slot is free, and continue becomes available.
            EXPECT_EQ(state.quotaNoticeText(), english("device_quota_available"));
            EXPECT_TRUE(state.continueEnabled());
        } else {
            EXPECT_EQ(notices.text(), english("device_removed"));
        }
    }
}

TEST_F(DevicePageTest, ANameThatTurnsTheWritingDirectionTurnsOnlyItselfInTheQuestion) {
    // A right-to-left override left open would show the rest of the sentence backwards.
    const DeviceJson turning{"turning", "\u202Eevil\u200B", "linux", "", "2026-01-01T07:00:00Z"};
    transport->add(listReply({turning}));
    auto &state = open(Mode::recovery);
    state.remove(QStringLiteral("turning"));
    answer(false);
    ASSERT_EQ(questions.size(), 1U);
    // The closing U+2069 also ends the override opened inside the name, so the words after it read
    // normally. The name's own characters are kept, the invisible U+200B among them.
    EXPECT_EQ(questions[0].message, QStringLiteral("Removing \u2068\u202Eevil\u200B\u2069 will sign it out and free a "
                                                   "slot. It can sign in again later."));
    const auto *model = state.devices();
    // The isolating marks belong to the question alone; the model hands out the name as it was
    // stored.
    EXPECT_EQ(model->data(model->index(0), DeviceListModel::nameRole).toString(), QStringLiteral("\u202Eevil\u200B"));
}

TEST_F(DevicePageTest, ALongNameIsShortenedInTheQuestionAndTheSentenceStaysWhole) {
    const std::string longName(300, 'x');
    const DeviceJson named{"long", longName.c_str(), "linux", "", "2026-01-01T07:00:00Z"};
    transport->add(listReply({named}));
    auto &state = open(Mode::recovery);
    state.remove(QStringLiteral("long"));
    answer(false);
    ASSERT_EQ(questions.size(), 1U);
    // 300 characters become 39 and an ellipsis, 40 in all. The cut is made inside the isolating
    // marks, so the closing one and the rest of the sentence survive.
    EXPECT_EQ(questions[0].message, QStringLiteral("Removing \u2068") + QString(39, u'x') +
                                        QStringLiteral("…\u2069 will sign it out and free a slot. It can sign in again later."));
    const auto *model = state.devices();
    EXPECT_EQ(model->data(model->index(0), DeviceListModel::nameRole).toString(), QString::fromStdString(longName));
}

TEST_F(DevicePageTest, RemovesNothingWithoutAYesForItOrForThisComputer) {
    struct Case {
        const char *name;
        const char *device;
        bool asked;
    };
    // This computer and an id that is not in the list are turned down before any question. A
    // listed device gets its question, and a no ends it there.
    const Case cases[] = {
        {"cancelled", "phone", true},
        {"this computer", "this-pc", false},
        {"not listed", "elsewhere", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->add(bindReply(kThis));
        transport->add(listReply({kThis, kPhone}));
        auto &state = open(Mode::accountScreen);
        // Taken after the page has loaded, so the comparison below covers the removal itself and
        // any reload after it.
        const auto requests = transport->log().requests.size();
        state.remove(QString::fromLatin1(c.device));
        EXPECT_EQ(dialog() != nullptr, c.asked);
        if (dialog()) {
            answer(false);
        }
        settle();
        EXPECT_EQ(transport->log().requests.size(), requests);
        EXPECT_EQ(listedIds(), (std::vector<QString>{"this-pc", "phone"}));
        EXPECT_FALSE(state.busy());
        EXPECT_EQ(state.errorText(), QString());
    }
}

TEST_F(DevicePageTest, APageClosedWhileItAsksTakesItsQuestionWithIt) {
    transport->add(listReply({kPhone}));
    open(Mode::recovery).remove(QStringLiteral("phone"));
    ASSERT_NE(dialog(), nullptr);
    const auto requests = transport->log().requests.size();
    // Closing the page must also take down its dialog, which would otherwise be left asking for a
    // page that no longer exists.
    page.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(transport->log().requests.size(), requests);
}

TEST_F(DevicePageTest, ARemovePressedAgainWhileItAsksAsksNothingMore) {
    // A key press on a focused remove control reaches it again while the dialog covers the page.
    for (const char *second : {"phone", "tablet"}) {
        SCOPED_TRACE(second);
        transport->add(listReply({kPhone, kTablet}));
        auto &state = open(Mode::recovery);
        state.remove(QStringLiteral("phone"));
        state.remove(QString::fromLatin1(second));
        EXPECT_EQ(modals.depth(), 1);
        transport->add(ScriptedReply::json(200, "{}"));
        answer(true);
        settle();
        EXPECT_EQ(modals.depth(), 0);
        EXPECT_EQ(requestLines().back(), "POST /api/v1/devices/phone/remove");
        EXPECT_EQ(listedIds(), (std::vector<QString>{"tablet"}));
        EXPECT_EQ(state.errorText(), QString());
    }
}

TEST_F(DevicePageTest, AYesThatComesWhileTheListReloadsRemovesNothing) {
    transport->add(listReply({kPhone, kTablet}));
    auto &state = open(Mode::recovery);
    state.remove(QStringLiteral("phone"));
    // The question is already open when the reload starts, so the yes reaches a page that is busy.
    held->hold();
    transport->add(listReply({kPhone, kTablet}));
    state.refresh();
    answer(true); // while the list is still loading
    QCoreApplication::processEvents();
    held->release();
    settle();
    // The yes is dropped and not kept for later: once the load has finished, the last request is
    // still the list and both devices remain.
    EXPECT_EQ(requestLines().back(), "GET /api/v1/devices");
    EXPECT_EQ(listedIds(), (std::vector<QString>{"phone", "tablet"}));
}

TEST_F(DevicePageTest, AFailedRemovalKeepsTheDeviceAndShowsWhy) {
    struct Case {
        const char *name;
        const char *device;
        std::optional<ScriptedReply> reply;
        const char *key;
    };
    const Case cases[] = {
        {"forbidden", "phone", errorReply(403, "forbidden"), "device_remove_forbidden"},
        {"server error", "phone", errorReply(500, "boom"), "device_request_failed"},
        // The client refuses an id that would change the endpoint, before any request.
        {"id the client refuses", "..", std::nullopt, "device_request_failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Placed in the removal's path, this id would give "/api/v1/devices/../remove", which
        // resolves to "/api/v1/remove".
        const DeviceJson odd{"..", "Odd"};
        transport->add(listReply({kPhone, odd}));
        auto &state = open(Mode::recovery, 2);
        const auto requests = transport->log().requests.size();
        // Without a reply the case expects no request at all, and the count at the end of the loop
        // checks that.
        if (c.reply) {
            transport->add(*c.reply);
        }
        state.remove(QString::fromLatin1(c.device));
        answer(true);
        settle();
        // An id refused by the client ends in the same general text as a server error, so the page
        // treats both as a failed request.
        EXPECT_EQ(state.errorText(), english(c.key));
        EXPECT_EQ(listedIds(), (std::vector<QString>{"phone", ".."}));
        EXPECT_FALSE(notices.shown());
        // The error takes the place of the quota notice, which recovery mode would otherwise show
        // for 2 of 2 slots.
        EXPECT_FALSE(state.quotaNoticeShown());
        EXPECT_EQ(transport->log().requests.size() - requests, c.reply ? 1U : 0U);
    }
}

TEST_F(DevicePageTest, ContinueRunsTheOpenersSignInOnlyWithAFreeSlot) {
    transport->add(listReply({kPhone}));
    auto &state = open(Mode::recovery, 2);
    state.continueLogin();
    settle();
    EXPECT_EQ(continueCalls, 1);
    EXPECT_FALSE(state.continuing());
    EXPECT_EQ(state.errorText(), QString());

    transport->add(listReply({kPhone, kTablet}));
    state.refresh();
    settle();
    // The refreshed list fills 2 of 2 slots, so the call returns without running the opener's
    // sign-in and the count stays at 1.
    state.continueLogin(); // the quota is full again
    settle();
    EXPECT_EQ(continueCalls, 1);
}

TEST_F(DevicePageTest, AFailedContinueReloadsThenShowsTheError) {
    struct Case {
        const char *name;
        std::exception_ptr failure;
        const char *key;
        int signOuts;
        bool reloads; // an ended session is signed out at once: a reload would be refused as well
    };
    // The page has to cope with any exception from the opener's sign-in, not just the control
    // API's own: a plain `runtime_error` gets the general text and a reload like other failures.
    const Case cases[] = {
        {"quota taken meanwhile",
         std::make_exception_ptr(ControlApiException(QStringLiteral("device_limit_reached"), QString(), 409)),
         "device_quota_full", 0, true},
        {"session ended",
         std::make_exception_ptr(ControlApiException(QStringLiteral("unauthorized"), QString(), 401)),
         "device_request_failed", 1, false},
        {"anything else", std::make_exception_ptr(std::runtime_error("disk full")), "device_request_failed", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signOutCalls = 0;
        continueFailure = c.failure;
        transport->add(listReply({kPhone}));
        auto &state = open(Mode::recovery, 2);
        const auto requests = transport->log().requests.size();
        // Queued only where a reload is expected. Its second device fills the last slot, as if
        // another computer had taken it in the meantime.
        if (c.reloads) {
            transport->add(listReply({kPhone, kTablet}));
        }
        state.continueLogin();
        settle();
        EXPECT_EQ(transport->log().requests.size() - requests, c.reloads ? 1U : 0U);
        EXPECT_EQ(listedIds(), c.reloads ? (std::vector<QString>{"phone", "tablet"}) : (std::vector<QString>{"phone"}));
        // The reload succeeds and still does not wipe out the error of the sign-in that caused it.
        EXPECT_EQ(state.errorText(), english(c.key));
        EXPECT_EQ(signOutCalls, c.signOuts);
        EXPECT_FALSE(state.continuing());
        // In the case without a reload the list still shows 1 of 2 slots used, so there it is the
        // error, not the quota, that keeps continue disabled.
        EXPECT_FALSE(state.continueEnabled());
    }
}

TEST_F(DevicePageTest, TheAccountScreensPageFallsBackOnTheSessionsAccountAndSignOut) {
    int sessionLogouts = 0;
    control::ControlSession session;
    session.client = client;
    session.user.id = QStringLiteral("u");
    session.user.deviceLimit = 2;
    session.accessToken = QStringLiteral("a");
    session.deviceToken = QStringLiteral("d");
    session.logout = [&sessionLogouts]() -> QCoro::Task<void> {
        ++sessionLogouts;
        co_return;
    };
    // A copy that differs only in its limit, 5 against the session's 2, so the limit tells which
    // of the two accounts the inputs took.
    auto latest = session.user;
    latest.deviceLimit = 5;

    const auto withLatest = DeviceManagementPageInputs::forAccountScreen(session, latest, {});
    EXPECT_EQ(withLatest.user.deviceLimit, 5);
    EXPECT_EQ(withLatest.currentDeviceToken, QStringLiteral("d"));
    // Both actions stay empty on the account screen: there is no sign-in to continue, and without
    // a back action the page asks to be closed instead.
    EXPECT_FALSE(withLatest.onContinueLogin);
    EXPECT_FALSE(withLatest.onBack);
    (void)await(withLatest.onUnauthorized());
    EXPECT_EQ(sessionLogouts, 1);

    // With no newer account at hand, the one stored in the session is used, with its limit of 2.
    const auto withoutLatest = DeviceManagementPageInputs::forAccountScreen(session, std::nullopt, {});
    EXPECT_EQ(withoutLatest.user.deviceLimit, 2);
}

TEST_F(DevicePageTest, AChangeOfLanguageShowsEveryTextAgain) {
    ui::LanguageScope language(ui::AppLanguage::english);
    auto inputs = inputsFor(Mode::recovery, 3);
    // The language is looked up on each call, so the same function returns the new words after a
    // change; a language fixed at this point would keep the page in English.
    inputs.t = [&language](const QString &key) { return ui::AppText::value(language.language(), key); };
    auto withLanguage = services();
    // The page gets the same scope that its texts are read from, so the change that alters the
    // words is also the one it is told about.
    withLanguage.language = &language;
    transport->add(listReply({kNeverSeen}));
    page = std::make_unique<DeviceManagementPageState>(std::move(inputs), withLanguage);
    settle();
    // The spies start after the load has settled, so they count only what the change of language
    // causes.
    QSignalSpy changed(page.get(), &DeviceManagementPageState::changed);
    QSignalSpy rows(page->devices(), &QAbstractItemModel::dataChanged);

    language.setLanguage(ui::AppLanguage::russian);
    EXPECT_GE(changed.count(), 1);
    // The list has a single row, so one `dataChanged` covers it; its texts are rebuilt in place.
    EXPECT_EQ(rows.count(), 1);
    const auto russian = [](const char *key) { return ui::AppText::value(ui::AppLanguage::russian, QString::fromLatin1(key)); };
    EXPECT_EQ(page->title(), russian("device_management"));
    EXPECT_EQ(page->quotaNoticeText(), russian("device_quota_available"));
    const auto *model = page->devices();
    // In Russian a blank joins the label and the value, unlike in the Chinese check below.
    EXPECT_EQ(model->data(model->index(0), DeviceListModel::lastSeenTextRole).toString(),
              russian("device_last_seen") + QLatin1Char(' ') + russian("not_set"));

    // The Chinese label ends with its full-width colon, which takes no blank after it.
    language.setLanguage(ui::AppLanguage::chinese);
    const auto chinese = [](const char *key) { return ui::AppText::value(ui::AppLanguage::chinese, QString::fromLatin1(key)); };
    EXPECT_EQ(model->data(model->index(0), DeviceListModel::lastSeenTextRole).toString(),
              chinese("device_last_seen") + chinese("not_set"));
}

} // namespace
} // namespace tarvo::testing
