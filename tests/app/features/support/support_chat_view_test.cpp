// The support chat in a real window under Xvfb: what it shows for a guest without a conversation
// and for a conversation with cards and bubbles (every text of it reading against its background),
// driven by presses and typing; and screenshots of those states in every language at the window's
// two sizes, each passing the text checks.
#include "support_chat_fixture.hpp"

#include "checked_screenshot.hpp"
#include "text_contrast_checks.hpp"
#include "features/support/support_module.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

class SupportChatViewTest : public SupportChatFixture {
protected:
    SupportChatViewTest() { app::registerSupportModule(window.engine()); }
    ~SupportChatViewTest() override { screen.navigator.closeAllAboveFirst(); }

    SupportChatPageServices services() override {
        auto s = SupportChatFixture::services();
        s.navigator = &screen.navigator;
        s.language = &screen.language;
        return s;
    }
    // Pushes the page in the window as the shell does; the navigator owns it.
    SupportChatPage &show(SupportChatPageInputs in) {
        in.t = {};
        auto &chat = open(std::move(in));
        (void)screen.navigator.push(owned.release(), ui::viewOf(page));
        EXPECT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("support-chat-page")); }));
        window.waitForFrame();
        return chat;
    }
    void save(const QString &language, const QString &state) {
        saveCheckedScreenshot(window, QStringLiteral("support-chat-%1-%2").arg(language, state));
    }

    ScreenServices screen;
    ScreenWindow window{screen};
};

// A conversation with every kind of card and bubble: the assistant unavailable, an open issue,
// the attached record, a user and an assistant message, a server failure with a markup error.
ConversationJson busyConversation() {
    ConversationJson c;
    c.id = "conv-m";
    c.aiState = " Unavailable ";
    c.messages = {{"m-1", "user", "My connection drops every few minutes.", "2025-12-31T20:58:00Z"},
                  {"m-2", "assistant", "Thanks — <b>checking</b> the report now.", "2025-12-31T20:59:00Z"},
                  {"m-3", "assistant", "", "2025-12-31T21:00:00Z", nullptr, "failed"},
                  {"m-4", "user", "Is anyone there?", "2025-12-31T23:59:30Z", nullptr, "pending"},
                  {"m-5", "user", "Hello?", "2026-01-01T00:00:00Z", nullptr, "pending"}};
    c.issues = Json::array({Json{{"id", "issue-1"}, {"title", ""}, {"status", "tracking"},
                                 {"summary", "Drops on the Frankfurt node."}}});
    c.diagnostics = Json::array({Json{{"id", "attempt-7"}, {"result", "failure"}, {"errorCode", "core_start_failed"}}});
    return c;
}

TEST_F(SupportChatViewTest, AGuestWithoutAConversationSeesTheEmptyStateFromTheTopAndItsPromptSends) {
    show(guest());
    EXPECT_TRUE(window.shown(QStringLiteral("support-empty-state")));
    EXPECT_FALSE(window.shown(QStringLiteral("support-message-list")));
    EXPECT_EQ(window.textOf(QStringLiteral("support-status-line")), english(QStringLiteral("support_subtitle")));
    EXPECT_LT(window.rectOf(QStringLiteral("support-status-line")).top(), 140) << "laid out from the top";

    const QString local = QStringLiteral("local-") + QString::number(clock->now().microseconds());
    transport->add(conversationReply({.id = "conv-g", .guestToken = "guest-1"}));
    transport->add(conversationReply({.id = "conv-g", .guestToken = "guest-1", .aiState = "processing"}));
    ASSERT_TRUE(window.click(QStringLiteral("support-quick-connection")));
    settle();
    EXPECT_EQ(bodyOf(1)["content"], "I cannot connect");
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("support-message-list")); }));
    EXPECT_TRUE(window.shown(QStringLiteral("support-bubble-") + local)) << "the copy stays until it is echoed";
    EXPECT_EQ(window.textOf(QStringLiteral("support-status-line")), english(QStringLiteral("support_ai_processing")));
}

TEST_F(SupportChatViewTest, MessagesSitAtTheBottomUnderTheHeaderWithTheirCards) {
    transport->add(conversationReply(busyConversation()));
    auto in = member();
    in.diagnosticId = QStringLiteral("attempt-7");
    show(in);
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("support-bubble-m-2")); }));
    const QRectF list = window.rectOf(QStringLiteral("support-message-list"));
    const QRectF newest = window.rectOf(QStringLiteral("support-bubble-m-5"));
    const QRectF oldest = window.rectOf(QStringLiteral("support-bubble-m-1"));
    EXPECT_NEAR(newest.bottom(), list.bottom(), 2) << "the newest message at the bottom edge";
    EXPECT_LT(oldest.bottom(), newest.top());
    EXPECT_LT(window.rectOf(QStringLiteral("support-error-card")).bottom() + 0.0, oldest.top() + 1);
    EXPECT_GT(oldest.right(), list.center().x()) << "the user's message on the right";

    EXPECT_EQ(window.textOf(QStringLiteral("support-status-line")), english(QStringLiteral("support_ai_unavailable")));
    EXPECT_TRUE(window.shown(QStringLiteral("support-assistant-card")));
    EXPECT_TRUE(window.shown(QStringLiteral("support-issue-card")));
    EXPECT_TRUE(window.shown(QStringLiteral("support-diagnostic-card")));
    EXPECT_FALSE(window.shown(QStringLiteral("support-error-card")));
    EXPECT_FALSE(window.shown(QStringLiteral("support-retry-m-3"))) << "a server failure offers no retry";

    // The markup of a server text shows as written.
    QQuickItem *body = nullptr;
    for (QQuickItem *item : window.findAll(QStringLiteral("support-bubble-body"))) {
        if (item->property("text").toString().contains(QStringLiteral("<b>"))) {
            body = item;
        }
    }
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->property("textFormat").toInt(), Qt::PlainText);

    // Removing the record hides its card; the next message goes without it.
    ASSERT_TRUE(window.click(QStringLiteral("support-diagnostic-remove-button")));
    ASSERT_TRUE(window.waitFor([this] { return !window.shown(QStringLiteral("support-diagnostic-card")); }));
    EXPECT_FALSE(page->diagnosticId());

    transport->add(droppedReply());
    ASSERT_TRUE(window.click(QStringLiteral("support-composer")));
    window.type(QStringLiteral("still there?"));
    ASSERT_TRUE(window.click(QStringLiteral("support-send-button")));
    settle();
    const QString local = page->messageList().back().id;
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("support-retry-") + local); }));
    EXPECT_TRUE(window.shown(QStringLiteral("support-error-card")));
    // Every text of the list reads against what it is drawn on: the failed copy's status and
    // failure lines, the pending ones', the times on the user's bubbles.
    const QStringList low = lowContrastTexts(window.find(QStringLiteral("support-message-list")), window.grab());
    EXPECT_TRUE(low.isEmpty()) << low.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(bodyOf(1).contains("diagnosticId"));

    transport->add(conversationReply(busyConversation()));
    ASSERT_TRUE(window.click(QStringLiteral("support-retry-") + local));
    settle();
    EXPECT_EQ(bodyOf(2)["clientRequestId"], local.toStdString());
}

TEST_F(SupportChatViewTest, ScreenshotsInEveryLanguageAtBothSizes) {
    const std::pair<ui::AppLanguage, QString> languages[] = {
        {ui::AppLanguage::russian, QStringLiteral("ru")},
        {ui::AppLanguage::chinese, QStringLiteral("zh")},
        {ui::AppLanguage::english, QStringLiteral("en")},
    };
    const std::pair<QSize, QString> sizes[] = {{{470, 780}, QString()}, {{360, 580}, QStringLiteral("-small")}};
    for (const auto &[language, code] : languages) {
        for (const auto &[size, suffix] : sizes) {
            SCOPED_TRACE((code + suffix).toStdString());
            screen.language.setLanguage(language);
            window.resize(size);
            show(guest());
            save(code, QStringLiteral("guest-empty") + suffix);
            screen.navigator.closeAllAboveFirst();

            // A delayed message, a pending one and a failed local copy with its retry, over the busy
            // conversation.
            transport->add(conversationReply(busyConversation()));
            auto in = member();
            in.diagnosticId = QStringLiteral("attempt-7");
            auto &chat = show(in);
            transport->add(droppedReply());
            chat.setComposerText(QStringLiteral("Это сообщение не дошло — 这条消息没有送达"));
            chat.send();
            settle();
            save(code, QStringLiteral("conversation") + suffix);
            screen.navigator.closeAllAboveFirst();
        }
    }
}

} // namespace
} // namespace tarvo::testing
