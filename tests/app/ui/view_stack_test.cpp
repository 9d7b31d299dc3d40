// The shared UI services: the page navigator, the modal presenter with its confirmation dialog,
// and the URL-launcher client over the launcher's channel.

#include "qt_app_fixture.hpp"

#include "ui/modal_presenter.hpp"
#include "ui/page_navigator.hpp"
#include "ui/url_launcher_client.hpp"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarvo::ui {
namespace {

const QUrl kView(QStringLiteral("qrc:/page.qml"));

class ViewStackTest : public testing::QtAppTest {
protected:
    // A result that a test reads once the future settled.
    static std::optional<ViewResult> settled(const async::Future<ViewResult> &future) {
        // Tells a pending future from a closed view: nullopt means still open, while an optional
        // holding an empty ViewResult means closed without a result.
        if (!future.isSettled()) {
            return std::nullopt;
        }
        // The future is passed as a parameter, so the coroutine's frame keeps its own copy. Having
        // settled already, it gives its value without waiting for any further action by the test.
        return await([](async::Future<ViewResult> f) -> QCoro::Task<ViewResult> { co_return co_await f; }(future));
    }

    // Deletes what closing handed to deleteLater, as the application's event loop would.
    static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    PageNavigator navigator;
    ModalPresenter modals;
};

TEST_F(ViewStackTest, APageClosesWithItsResultAndByItsBackActionWithNone) {
    auto *first = new QObject;
    auto *second = new QObject;
    auto firstClosed = navigator.push(first, kView);
    auto secondClosed = navigator.push(second, kView);
    EXPECT_EQ(navigator.depth(), 2);
    EXPECT_TRUE(navigator.isTop(second));
    // Covered means that something lies above. A null view stands for the main window under the
    // stack, so it is covered as long as any page is open.
    EXPECT_TRUE(navigator.isCovered(first));
    EXPECT_FALSE(navigator.isCovered(second));
    EXPECT_TRUE(navigator.isCovered(nullptr));

    EXPECT_TRUE(navigator.close(second, QVariant(QStringLiteral("chosen"))));
    EXPECT_EQ(settled(secondClosed), std::optional<ViewResult>(QVariant(QStringLiteral("chosen"))));
    EXPECT_FALSE(navigator.isCovered(first));
    // Closing the upper page uncovers the lower one but must not settle the lower one's future.
    EXPECT_FALSE(firstClosed.isSettled());

    EXPECT_TRUE(navigator.pop());
    EXPECT_EQ(settled(firstClosed), std::optional<ViewResult>(ViewResult()));
    // Popping an empty stack reports false and changes nothing.
    EXPECT_FALSE(navigator.pop());
    EXPECT_FALSE(navigator.isCovered(nullptr));
}

TEST_F(ViewStackTest, ClosingAllAboveTheFirstClosesEveryPageWithoutAResultAndDeletesThem) {
    // A QPointer turns null when its object is deleted, which lets the last check see the
    // deletions without touching freed memory.
    QPointer<QObject> pages[] = {new QObject, new QObject, new QObject};
    std::vector<async::Future<ViewResult>> closed;
    for (const auto &page : pages) {
        closed.push_back(navigator.push(page, kView));
    }
    QSignalSpy uncovered(&navigator, &PageNavigator::uncovered);
    navigator.closeAllAboveFirst();
    // The "first" that remains is the main window and not the first page, so the depth falls to 0
    // rather than 1.
    EXPECT_EQ(navigator.depth(), 0);
    // The three pages go as one step: the signal comes once, not once for each page. The assertion
    // also guards the access to entry 0 below.
    ASSERT_EQ(uncovered.count(), 1);
    EXPECT_EQ(uncovered.at(0).at(0).value<QObject *>(), nullptr); // the main window is on top again
    for (const auto &future : closed) {
        EXPECT_EQ(settled(future), std::optional<ViewResult>(ViewResult()));
    }
    // Without a running event loop the deferred deletions would stay queued, and the pointers
    // would not be null yet.
    runDeferredDeletes();
    EXPECT_TRUE(!pages[0] && !pages[1] && !pages[2]);
}

TEST_F(ViewStackTest, ClosingAMiddlePageClosesTheOnesAboveItWithoutTheirResult) {
    auto *lower = new QObject;
    auto *middle = new QObject;
    auto *upper = new QObject;
    navigator.push(lower, kView);
    auto middleClosed = navigator.push(middle, kView);
    auto upperClosed = navigator.push(upper, kView);
    // The result belongs to the page named in the call: middle gets 7, while upper, closed only
    // because it lay above, gets an empty result.
    EXPECT_TRUE(navigator.close(middle, QVariant(7)));
    EXPECT_EQ(settled(middleClosed), std::optional<ViewResult>(QVariant(7)));
    EXPECT_EQ(settled(upperClosed), std::optional<ViewResult>(ViewResult()));
    EXPECT_TRUE(navigator.isTop(lower));
    EXPECT_FALSE(navigator.close(middle)); // already closed
}

TEST_F(ViewStackTest, APageDeletedByItsOwnerLeavesTheStack) {
    auto *page = new QObject;
    auto closed = navigator.push(page, kView);
    // The page is deleted directly, without close() or pop(). The stack has to drop its entry and
    // settle the future at once, since no events are processed before the checks.
    delete page;
    EXPECT_EQ(navigator.depth(), 0);
    EXPECT_EQ(settled(closed), std::optional<ViewResult>(ViewResult()));
}

TEST_F(ViewStackTest, ASheetClosesWithItsOwner) {
    auto *owner = new QObject;
    QPointer<QObject> sheet = new QObject;
    auto closed = modals.present(owner, ModalKind::sheet, sheet, kView);
    EXPECT_EQ(modals.data(modals.index(0), ViewStack::kindRole).toString(), QStringLiteral("sheet"));
    // The presenter must notice the owner's death by itself. The entry goes at once, but the sheet
    // object is only deleted when the deferred deletions run.
    delete owner;
    EXPECT_EQ(modals.depth(), 0);
    EXPECT_EQ(settled(closed), std::optional<ViewResult>(ViewResult()));
    runDeferredDeletes();
    EXPECT_FALSE(sheet);
}

TEST_F(ViewStackTest, ASheetOpenedByAPageClosesWhenThePageCloses) {
    auto *page = new QObject;
    navigator.push(page, kView);
    auto closed = modals.present(page, ModalKind::sheet, new QObject, kView);
    navigator.pop();
    // Popping may leave the page alive until its deferred deletion runs, and the sheet is bound to
    // the life of its owner, so the deletions come before the check.
    runDeferredDeletes();
    EXPECT_EQ(settled(closed), std::optional<ViewResult>(ViewResult()));
}

TEST_F(ViewStackTest, TheConfirmationDialogAnswersOnlyAConfirmationWithTrue) {
    struct Case {
        const char *name;
        // The owner is passed by reference so that a case can delete it while the dialog is still
        // open.
        std::function<void(ModalPresenter &, QObject &owner)> act;
        bool confirmed;
    };
    // The cast gives null when the top view is not a confirmation dialog, which the assertion in
    // the loop checks before anything is pressed.
    const auto dialog = [](ModalPresenter &presenter) { return qobject_cast<ConfirmationDialog *>(presenter.top()); };
    const Case cases[] = {
        {"confirmed", [&](ModalPresenter &p, QObject &) { dialog(p)->confirmPressed(); }, true},
        {"cancelled", [&](ModalPresenter &p, QObject &) { dialog(p)->cancelPressed(); }, false},
        {"dismissed", [](ModalPresenter &p, QObject &) { p.pop(); }, false},
        {"owner gone", [](ModalPresenter &, QObject &owner) { delete &owner; }, false},
    };
    for (const Case &c : cases) {
        auto *owner = new QObject;
        QPointer<QObject> guard(owner);
        auto answer = modals.confirm(owner, {QStringLiteral("Sign out?"), QStringLiteral("You can sign in again."),
                                             QStringLiteral("Sign out"), QStringLiteral("Cancel"), true});
        // A QCoro task starts running when it is created, so this wrapper is already waiting for
        // the answer before the case acts. The answer therefore has to resume a suspended
        // coroutine.
        auto waited = [](QCoro::Task<bool> task) -> QCoro::Task<bool> { co_return co_await task; }(std::move(answer));
        ASSERT_NE(dialog(modals), nullptr) << c.name;
        EXPECT_EQ(dialog(modals)->confirmLabel(), QStringLiteral("Sign out"));
        c.act(modals, *owner);
        EXPECT_EQ(await(std::move(waited)), c.confirmed) << c.name;
        // In the "owner gone" case the guard is null by now and the delete does nothing; in the
        // other cases the owner still exists and is freed here.
        delete guard.data();
    }
}

class UrlLauncherClientTest : public testing::QtAppTest {
protected:
    // Must stay above the client, which is built on the pair's app end and therefore has to be
    // destroyed before it.
    channel::LocalMessengerPair pair;
    UrlLauncherClient client{pair.app()};
};

// The handler's true or false is the answer (no value counts as false); an error, a method the
// handler does not know or a value of another kind fails, as a missing channel does.
TEST_F(UrlLauncherClientTest, AnswersTheHandlersVerdictAndFailsOnAnyOtherReply) {
    // Plays the host on the other end of the pair, so each launch crosses the message channel
    // instead of calling a stub directly.
    channel::MethodChannel host(pair.host(), "tarvo/url_launcher");
    std::vector<std::string> asked;
    host.setMethodCallHandler([&asked](const channel::MethodCall &call, std::shared_ptr<channel::MethodResponder> reply) {
        const std::string url = *call.arguments.find("url")->getIf<std::string>();
        // Recorded before any reply is chosen, so refused and failed launches appear in the list
        // too.
        asked.push_back(url);
        if (url == "https://open.example") {
            reply->success(channel::Value(true));
        } else if (url == "https://refused.example") {
            reply->success(channel::Value(false));
        } else if (url == "https://nothing.example") {
            // A success without a value, which the client has to read as false and not as a
            // failure.
            reply->success();
        } else if (url == "https://text.example") {
            reply->success(channel::Value(std::string("yes")));
        } else if (url == "https://unknown.example") {
            reply->notImplemented();
        } else {
            reply->error("invalid_url", "Only http, https and tg links can be opened.");
        }
    });
    EXPECT_TRUE(await(client.launch(QStringLiteral("https://open.example"))));
    EXPECT_FALSE(await(client.launch(QStringLiteral("https://refused.example"))));
    EXPECT_FALSE(await(client.launch(QStringLiteral("https://nothing.example"))));
    // The first two codes stand for replies that the client cannot take as a verdict: a string
    // instead of a bool, and an unknown method. The third is the handler's own error code, passed
    // through unchanged.
    const struct {
        const char *url;
        QString code;
    } failures[] = {
        {"https://text.example", QStringLiteral("invalid_reply")},
        {"https://unknown.example", QStringLiteral("not_implemented")},
        {"file:///etc/passwd", QStringLiteral("invalid_url")},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.url);
        try {
            (void)await(client.launch(QString::fromLatin1(failure.url)));
            // Reached only when no exception came; without it a launch that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "the launch did not fail";
        } catch (const UrlLauncherException &e) {
            EXPECT_EQ(e.code(), failure.code);
        }
    }
    // Each URL is asked once and in order. The file URL is among them, so it is the handler that
    // refuses it, not the client.
    EXPECT_EQ(asked, (std::vector<std::string>{"https://open.example", "https://refused.example",
                                                "https://nothing.example", "https://text.example",
                                                "https://unknown.example", "file:///etc/passwd"}));
}

// No handler is set on the host end here, so the call finds nobody to answer and has to end in an
// exception rather than in false or an endless wait.
TEST_F(UrlLauncherClientTest, AMissingChannelIsAFailure) {
    try {
        (void)await(client.launch(QStringLiteral("https://t.me/tarvo_support")));
        ADD_FAILURE() << "the launch did not fail";
    } catch (const UrlLauncherException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("channel_missing"));
    }
}

} // namespace
} // namespace tarvo::ui
