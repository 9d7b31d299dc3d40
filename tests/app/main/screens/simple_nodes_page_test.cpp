// The simple node list with its controller in a real window: one connect request at a time, the
// connected row, the busy flag, the empty list and what assistive technology reads.

#include "screen_test_kit.hpp"

#include "main/screens/nodes/simple_nodes_page.hpp"

#include <QAccessible>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

// Puts the simple node list on a navigator in a test window and checks how a connect request holds
// and releases its rows. A press runs onConnect, which records the node id and then waits on
// answer, so the test decides when and how the request ends. Changes to inputs reach an open page
// only through rebuild(); what must hold from the start is set before open(). Rows are found by
// their node id, and their parts by object name beneath the row.
class SimpleNodesPageTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    testing::ScreenWindow window{services};
    SimpleNodesPageInputs inputs;
    std::vector<QString> connects;
    // The answer of the next connect request, settled by the test.
    async::Promise<void> answer;
    // The fixture does not own the page. The pointer turns null when the page is deleted, which
    // the test of a late answer relies on.
    QPointer<SimpleNodesPage> page;

    void SetUp() override {
        inputs.title = QStringLiteral("Choose a node");
        inputs.emptyText = QStringLiteral("No nodes available");
        inputs.connectLabel = QStringLiteral("Connect");
        inputs.connectedLabel = QStringLiteral("Connected");
        inputs.connectingLabel = QStringLiteral("Connecting");
        inputs.choices = {{QStringLiteral("de-1"), QStringLiteral("Germany 1"), QStringLiteral("DE")},
                          {QStringLiteral("de-2"), QStringLiteral("Germany 2"), QStringLiteral("DE")},
                          {QStringLiteral("x-9"), QStringLiteral("Other node"), std::nullopt}};
        // The id is taken by value and so lives in the coroutine frame. The captured this belongs
        // to the closure, which may be gone after the suspension, so connects and answer are used
        // before co_await and nothing follows it. A failed answer is rethrown there and fails the
        // task.
        inputs.onConnect = [this](QString id) -> QCoro::Task<void> {
            connects.push_back(id);
            auto settled = answer.future();
            co_await settled;
        };
    }
    // Makes a new page on each call and pushes it with its view, so a test may open, pop and open
    // again.
    void open() {
        page = new SimpleNodesPage(&services.language, services.navigator, inputs);
        services.navigator.push(page, ui::viewOf(page));
        ASSERT_TRUE(window.waitForFrame());
    }
    void rebuild() {
        page->setInputs(inputs);
        window.waitForFrame();
    }
    [[nodiscard]] QQuickItem *row(const char *id) const {
        return window.find(QStringLiteral("simple-node-") + QLatin1String(id));
    }
    // Searches all descendants of the row and gives null when there is no such part. Hidden parts
    // are still found, which lets partShown tell hidden from shown; it needs a part that exists.
    [[nodiscard]] static QQuickItem *part(QQuickItem *row, const char *key) {
        return row->findChild<QQuickItem *>(QLatin1String(key));
    }
    [[nodiscard]] static bool partShown(QQuickItem *row, const char *key) { return part(row, key)->isVisible(); }
};

TEST_F(SimpleNodesPageTest, APressConnectsOnceAndHoldsEveryRowUntilTheRequestEnds) {
    open();
    ASSERT_TRUE(window.click(QStringLiteral("simple-node-de-2")));
    EXPECT_EQ(connects, std::vector<QString>{QStringLiteral("de-2")});
    EXPECT_TRUE(partShown(row("de-2"), "simple-node-spinner"));
    EXPECT_FALSE(partShown(row("de-1"), "simple-node-spinner"));
    EXPECT_EQ(row("de-2")->property("value").toString(), QStringLiteral("Connecting"));
    // The results of these clicks are ignored because the rows are disabled. What counts is that
    // neither another row nor the pending one adds a request.
    window.click(QStringLiteral("simple-node-de-1"));
    window.click(QStringLiteral("simple-node-de-2"));
    EXPECT_EQ(connects.size(), 1U);
    // The shell's rebuilds keep the request and its spinner.
    inputs.choices.push_back({QStringLiteral("jp-1"), QStringLiteral("Japan"), QStringLiteral("JP")});
    rebuild();
    EXPECT_TRUE(partShown(row("de-2"), "simple-node-spinner"));
    // A row that arrives during the request is held like the others.
    EXPECT_FALSE(row("jp-1")->isEnabled());

    answer.complete();
    window.waitForFrame();
    EXPECT_FALSE(partShown(row("de-2"), "simple-node-spinner"));
    EXPECT_TRUE(row("de-1")->isEnabled());
    // The answer is already settled by now, so only the start of the second request is checked.
    ASSERT_TRUE(window.click(QStringLiteral("simple-node-de-1")));
    EXPECT_EQ(connects.size(), 2U);
}

TEST_F(SimpleNodesPageTest, AFailedRequestClearsTheSpinnerAndPassesTheFailureOn) {
    std::vector<std::exception_ptr> escaped;
    // The sink is global and its lambda refers to the local vector, so it is removed again before
    // the test returns.
    async::setUncaughtErrorSink([&](std::exception_ptr error) { escaped.push_back(error); });
    open();
    ASSERT_TRUE(window.click(QStringLiteral("simple-node-x-9")));
    answer.fail(std::make_exception_ptr(std::runtime_error("connect failed")));
    window.waitForFrame();
    async::setUncaughtErrorSink({});
    EXPECT_FALSE(page->pendingNodeId().has_value());
    EXPECT_FALSE(partShown(row("x-9"), "simple-node-spinner"));
    EXPECT_TRUE(row("x-9")->isEnabled());
    // The page clears its own state but does not swallow the error: it reaches the sink exactly
    // once.
    EXPECT_EQ(escaped.size(), 1U);
}

// The connected row is inert by itself, even while the page is not busy. The busy flag then
// disables the remaining rows with no request of the page's own running.
TEST_F(SimpleNodesPageTest, BusyDimsEveryPillAndTheConnectedRowIsInert) {
    inputs.connectedNodeId = QStringLiteral("de-1");
    open();
    EXPECT_TRUE(partShown(row("de-1"), "simple-node-connected"));
    EXPECT_FALSE(partShown(row("de-1"), "simple-node-pill"));
    EXPECT_FALSE(row("de-1")->isEnabled());
    EXPECT_EQ(row("de-1")->property("value").toString(), QStringLiteral("Connected"));
    window.click(QStringLiteral("simple-node-de-1"));
    EXPECT_TRUE(connects.empty());
    // The normal pill colour, read first so that the change under busy below is a real one.
    EXPECT_EQ(part(row("de-2"), "simple-node-pill-label")->property("color").value<QColor>(), QColor(0xAEC9FF));

    inputs.busy = true;
    rebuild();
    for (const char *id : {"de-2", "x-9"}) {
        EXPECT_EQ(part(row(id), "simple-node-pill-label")->property("color").value<QColor>(), QColor(0x8290AA)) << id;
        EXPECT_FALSE(row(id)->isEnabled()) << id;
        window.click(QStringLiteral("simple-node-") + QLatin1String(id));
    }
    EXPECT_TRUE(connects.empty());
}

// What assistive technology reads of each row: its label, the state text as its value, the
// connected row selected and not a button, and the others enabled exactly while they can be pressed.
TEST_F(SimpleNodesPageTest, EachRowIsOneAccessibleElement) {
    inputs.connectedNodeId = QStringLiteral("de-1");
    open();
    // Switched on by hand, so that the result does not depend on an assistive client running
    // beside the test.
    QAccessible::setActive(true);
    struct Case {
        const char *id;
        QString name;
        QString value;
        bool selected;
        QAccessible::Role role;
    };
    const Case cases[] = {
        {"de-1", QStringLiteral("Germany 1"), QStringLiteral("Connected"), true, QAccessible::ListItem},
        {"x-9", QStringLiteral("Other node"), QStringLiteral("Connect"), false, QAccessible::Button},
    };
    for (const Case &c : cases) {
        // The interface is managed by Qt and must not be deleted here. It is null for an object
        // without one, hence the assertion before its use.
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(row(c.id));
        ASSERT_NE(element, nullptr) << c.id;
        EXPECT_EQ(element->text(QAccessible::Name), c.name) << c.id;
        // The row's state text, its value property, is exposed as the accessible description.
        EXPECT_EQ(element->text(QAccessible::Description), c.value) << c.id;
        EXPECT_EQ(element->state().selected, c.selected) << c.id;
        EXPECT_EQ(element->role(), c.role) << c.id;
    }
    ASSERT_TRUE(window.click(QStringLiteral("simple-node-x-9")));
    QAccessibleInterface *pending = QAccessible::queryAccessibleInterface(row("x-9"));
    EXPECT_EQ(pending->text(QAccessible::Description), QStringLiteral("Connecting"));
    EXPECT_FALSE(row("de-2")->isEnabled());
    // Settles the request so that it does not stay suspended when the fixture goes.
    answer.complete();
}

// The page goes while its request runs; the request ends later, well or badly, without touching it.
TEST_F(SimpleNodesPageTest, ARequestThatEndsAfterThePageHasGoneTouchesNothing) {
    for (const bool fails : {false, true}) {
        // Each round needs a fresh promise: the one from the first round is settled, and the
        // second request would not stay pending.
        answer = {};
        std::vector<std::exception_ptr> escaped;
        async::setUncaughtErrorSink([&](std::exception_ptr error) { escaped.push_back(error); });
        open();
        ASSERT_TRUE(window.click(QStringLiteral("simple-node-de-1"))) << fails;
        services.navigator.pop();
        // Deferred deletion normally waits for the event loop. Sending the posted events deletes
        // the page now, and the assertion below confirms it is gone before the request ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(page.isNull()) << fails;
        if (fails) {
            answer.fail(std::make_exception_ptr(std::runtime_error("connect failed")));
        } else {
            answer.complete();
        }
        window.waitForFrame();
        async::setUncaughtErrorSink({});
        // A failure is still reported once although no page is left, and a success reports
        // nothing.
        EXPECT_EQ(escaped.size(), fails ? 1U : 0U) << fails;
    }
}

TEST_F(SimpleNodesPageTest, AnEmptyListShowsTheTitleAndTheEmptyTextOnly) {
    inputs.choices.clear();
    open();
    EXPECT_EQ(window.textOf(QStringLiteral("simple-nodes-title")), QStringLiteral("Choose a node"));
    EXPECT_TRUE(window.shown(QStringLiteral("simple-nodes-empty")));
    EXPECT_EQ(page->rows()->rowCount(), 0);
    // Pills exist only inside rows, so with no rows the lookup finds none at all.
    EXPECT_EQ(window.find(QStringLiteral("simple-node-pill")), nullptr);
}

TEST_F(SimpleNodesPageTest, LabelsWithMarkupStandLiterally) {
    inputs.choices = {{QStringLiteral("m-1"), QStringLiteral("<b>Bold</b> &amp; <i>node</i>"), QStringLiteral("DE")}};
    open();
    const QQuickItem *label = part(row("m-1"), "simple-node-label");
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("<b>Bold</b> &amp; <i>node</i>"));
    // The text property returns its source string in any format, so the format is what proves the
    // literal display. Read as markup, the label would show as Bold & node.
    EXPECT_EQ(label->property("textFormat").toInt(), Qt::PlainText);
}

} // namespace
} // namespace tarvo::app
