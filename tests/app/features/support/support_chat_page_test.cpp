// The support chat's controller over a control client with scripted exchanges: what a guest and a
// member load, create, post and store; the merge of local copies with the server's messages;
// failures, retries and the diagnostic record; feedback; read marks; the automatic scroll.
#include "support_chat_fixture.hpp"

#include "base/errors/control_api_exception.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

// Adds to the fixture what these tests share: the id of the next local copy, and inputs that
// already hold a cached conversation. Scripted replies are taken in the order they were added, so
// a test queues them in the order in which it expects the requests.
class SupportChatPageTest : public SupportChatFixture {
protected:
    // The id the page gives its next local copy: the clock does not move while it sends.
    [[nodiscard]] QString nextLocalId() const {
        // Read this before the send and before the clock moves, since the id is the clock's
        // microseconds behind a fixed prefix. Two sends at one clock reading would share an id.
        return QStringLiteral("local-") + QString::number(clock->now().microseconds());
    }
    [[nodiscard]] std::string localId() const { return nextLocalId().toStdString(); }
    // The opener's cached conversation of one message.
    [[nodiscard]] SupportChatPageInputs withCachedMessage(SupportChatPageInputs in) const {
        control::SupportConversationSnapshot cached;
        cached.id = QStringLiteral("conv-m");
        cached.messages = {control::SupportMessage::fromJson(messageJson({"m-1"}), clock->now())};
        // The inputs came in by value, so the snapshot goes into this copy and the caller's own
        // inputs stay as they were.
        in.initialSnapshot = cached;
        return in;
    }
};

// Follows one guest from empty storage to a stored conversation. The first send needs two
// requests, one to create the conversation and one to post into it, and the token from the first
// answer is what the second request and later reloads carry.
TEST_F(SupportChatPageTest, AGuestsFirstMessageCreatesTheConversationStoresItAndReloadsWithItsToken) {
    auto &chat = open(guest());
    EXPECT_TRUE(transport->log().requests.empty());
    EXPECT_FALSE(chat.loading());
    EXPECT_FALSE(chat.hasMessages());
    reloadTick();
    EXPECT_TRUE(transport->log().requests.empty()) << "a guest with nothing stored has nothing to load";

    // Taken before the send because the scripted answer below has to repeat it as the message's
    // request id. Without that match the local copy would stay in the list beside m-1.
    const std::string local = localId();
    transport->add(conversationReply({.id = "conv-g", .guestToken = "guest-1"}));
    transport->add(conversationReply(
        {.id = "conv-g", .guestToken = "guest-1", .messages = {{"m-1", "user", "I cannot connect", "2026-01-01T00:00:00Z", local.c_str()}}}));
    chat.sendQuick(QStringLiteral("connection"));
    settle();

    // The order matters: the id in the second path comes from the answer to the first request.
    ASSERT_EQ(requestLines(), (std::vector<QByteArray>{"POST /api/v1/support/conversation",
                                                       "POST /api/v1/support/conversation/conv-g/messages"}));
    const auto &requests = transport->log().requests;
    // The creation goes out with no identity at all, neither a guest token nor a member's
    // authorization, and with an empty object as its body.
    EXPECT_FALSE(header(requests[0], "X-Support-Guest-Token"));
    EXPECT_FALSE(header(requests[0], "authorization"));
    EXPECT_EQ(bodyOf(0), Json::object());
    EXPECT_EQ(header(requests[1], "X-Support-Guest-Token"), "guest-1");
    EXPECT_EQ(bodyOf(1), (Json{{"content", "I cannot connect"}, {"clientRequestId", local}}));
    // Both records are needed for a later load; a token or an id alone loads nothing, as the next
    // test shows.
    EXPECT_EQ(stored("token"), QStringLiteral("guest-1"));
    EXPECT_EQ(stored("id"), QStringLiteral("conv-g"));
    EXPECT_EQ(shownIds(), (std::vector<QString>{"m-1"})) << "the echo replaces the local copy";
    EXPECT_TRUE(chat.error().isEmpty());

    // The reload takes both the id in its path and the token in its header from the conversation
    // just made.
    transport->add(conversationReply({.id = "conv-g", .guestToken = "guest-1"}));
    reloadTick();
    ASSERT_EQ(requestLines().back(), "GET /api/v1/support/conversation/conv-g");
    EXPECT_EQ(header(transport->lastRequest(), "X-Support-Guest-Token"), "guest-1");
}

// A guest's load needs the token and the id together. With either one missing the page stays
// silent until the first send, which creates a conversation and overwrites whatever half was
// stored.
TEST_F(SupportChatPageTest, AGuestWithHalfItsRecordsLoadsNothingAndTheFirstSendStartsAnew) {
    struct Case {
        const char *name;
        std::optional<QString> token;
        std::optional<QString> id;
        // An empty optional means the header must be absent, not present with an empty value.
        std::optional<QByteArray> creationToken; // the guest header of the creation
    };
    const Case cases[] = {
        {"a token without an id", QStringLiteral("guest-old"), std::nullopt, QByteArray("guest-old")},
        // An id without its token reads nothing, so the guest is given a conversation of its own.
        {"an id without a token", std::nullopt, QStringLiteral("conv-lost"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own empty store, so the records the previous case saved cannot
        // complete the half set up here.
        PluginSecureStore fresh;
        store = std::make_shared<control::ControlCredentialStore>(fresh.store());
        if (c.token) {
            await(store->saveSupportGuestToken(*c.token));
        }
        if (c.id) {
            await(store->saveSupportGuestConversationId(*c.id));
        }
        // The transport's log runs on through both cases, so requests are counted and indexed from
        // this point: before is the creation and before + 1 the post.
        const std::size_t before = transport->log().requests.size();
        auto &chat = open(guest());
        reloadTick();
        EXPECT_EQ(transport->log().requests.size(), before) << "nothing to load";

        transport->add(conversationReply({.id = "conv-new", .guestToken = "guest-new"}));
        transport->add(conversationReply({.id = "conv-new", .guestToken = "guest-new"}));
        typeAndSend(QStringLiteral("hello"));
        const auto &requests = transport->log().requests;
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].url.path(), QStringLiteral("/api/v1/support/conversation"));
        // A stored token without an id is still sent with the creation; an id without a token
        // gives the creation no header.
        EXPECT_EQ(header(requests[before], "X-Support-Guest-Token"), c.creationToken);
        EXPECT_EQ(requests[before + 1].url.path(), QStringLiteral("/api/v1/support/conversation/conv-new/messages"));
        // The post uses the token of the creation's answer, even in the case where guest-old was
        // sent a moment earlier.
        EXPECT_EQ(header(requests[before + 1], "X-Support-Guest-Token"), "guest-new");
        EXPECT_EQ(stored("token"), QStringLiteral("guest-new"));
        EXPECT_EQ(stored("id"), QStringLiteral("conv-new"));
        EXPECT_TRUE(chat.error().isEmpty());
        // Ends this case's page while its store still exists, before the next case opens another.
        close();
    }
}

// The text typed before the conversation existed must not be lost when the page goes away between
// the two requests. Creation, storing and posting therefore have to run on without the page.
TEST_F(SupportChatPageTest, AGuestsMessageReachesTheConversationMadeForItAfterThePageClosed) {
    open(guest());
    async::Promise<void> created;
    // Holding the creation's answer keeps the send between its two requests, which is the moment
    // at which the page has to close.
    transport->add(conversationReply({.id = "conv-g", .guestToken = "guest-1"}).heldUntil(created.future()));
    transport->add(conversationReply({.id = "conv-g", .guestToken = "guest-1"}));
    page->setComposerText(QStringLiteral("are you there?"));
    page->send();
    // Closing before the creation is on its way would test something else, so the test first waits
    // for that request to appear in the log.
    ASSERT_TRUE(spinUntil([&] { return transport->log().requests.size() == 1; }));
    close();
    created.complete();
    // Waits for the post to be logged and for both replies to be used up; from here on the test
    // reads the transport and the store, not the page.
    ASSERT_TRUE(spinUntil([&] { return transport->log().requests.size() == 2 && transport->log().replies.empty(); }));
    // The condition is never true, so this simply runs the event loop for 30 ms and lets the work
    // behind the last answer finish.
    spinUntil([] { return false; }, std::chrono::milliseconds(30));

    const auto &post = transport->log().requests[1];
    EXPECT_EQ(post.url.path(), QStringLiteral("/api/v1/support/conversation/conv-g/messages"));
    EXPECT_EQ(header(post, "X-Support-Guest-Token"), "guest-1");
    EXPECT_EQ(bodyOf(1)["content"], "are you there?");
    EXPECT_EQ(stored("token"), QStringLiteral("guest-1"));
    EXPECT_EQ(stored("id"), QStringLiteral("conv-g"));
}

// Each case stops one operation in the middle, closes the page, then lets the answer arrive.
// Requests that belong to the operation are still made, while the closed page reports no unread
// count from an answer to a reload.
TEST_F(SupportChatPageTest, APageClosedWhileARequestRunsMakesItsRemainingRequestsAndTouchesNothingOfIt) {
    Json issues = Json::array({Json{{"id", "issue-1"}, {"title", "Connection problem"}, {"status", "open"}}});
    struct Case {
        const char *name;
        std::function<void(SupportChatPage &)> start;
        std::vector<ScriptedReply> replies; // the one at `held` waits until the page has closed
        // An index into replies. With 0 the page closes during the first request; with 1 the first
        // reply is answered at once and the page closes during the second.
        std::size_t held;
        std::vector<QByteArray> after; // requests made from the start on
        std::vector<std::int64_t> unread;
    };
    const auto sendText = [](SupportChatPage &chat) {
        chat.setComposerText(QStringLiteral("hello"));
        chat.send();
    };
    // The reload's answer has two unread messages, yet neither a count nor a read mark may follow,
    // because it arrives after the close. In the read mark case the count of 2 arrives while the
    // page is open, so the mark has started and its 0 is still reported. Feedback closes during
    // the 404 and must still post its fallback message.
    const Case cases[] = {
        {"a reload", [](SupportChatPage &chat) { chat.refresh(); },
         {conversationReply({.id = "conv-m", .unreadCount = 2, .issues = issues})},
         0,
         {"GET /api/v1/support/conversation/conv-m"},
         {}},
        {"a send", sendText, {droppedReply()}, 0, {"POST /api/v1/support/conversation/conv-m/messages"}, {}},
        // A read mark that ends after the close still reports.
        {"a read mark", [](SupportChatPage &chat) { chat.refresh(); },
         {conversationReply({.id = "conv-m", .unreadCount = 2}), emptyReply()},
         1,
         {"GET /api/v1/support/conversation/conv-m", "POST /api/v1/support/conversation/conv-m/read"},
         {2, 0}},
        {"feedback and its fallback", [](SupportChatPage &chat) { chat.feedback(true); },
         {errorReply(404, "not_found"), conversationReply({.id = "conv-m"})},
         0,
         {"POST /api/v1/support/conversation/conv-m/issues/issue-1/feedback",
          "POST /api/v1/support/conversation/conv-m/messages"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Opening takes this first reply. It names the conversation for the paths and supplies
        // issue-1, which the feedback case needs.
        transport->add(conversationReply({.id = "conv-m", .issues = issues}));
        auto &chat = open(member());
        // Opening may have reported a count already; the case compares just what its own operation
        // reports.
        unread.clear();
        const std::size_t before = transport->log().requests.size();
        async::Promise<void> released;
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            // The case is const, so the reply to be held is made from a copy of it.
            transport->add(i == c.held ? ScriptedReply(c.replies[i]).heldUntil(released.future()) : c.replies[i]);
        }
        c.start(chat);
        // Waits until the held request itself has been sent. For the read mark, held is 1, so that
        // is before + 2: the read and then the mark.
        ASSERT_TRUE(spinUntil([&] { return transport->log().requests.size() == before + c.held + 1; }));
        close();
        released.complete();
        ASSERT_TRUE(spinUntil([&] { return transport->log().replies.empty(); }));
        // Gives a request or report that should not happen 30 ms to show itself before the lists
        // are compared.
        spinUntil([] { return false; }, std::chrono::milliseconds(30));
        const std::vector<QByteArray> lines = requestLines();
        // Comparing the whole tail of the log catches a request too many as well as one that is
        // missing.
        EXPECT_EQ(std::vector<QByteArray>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.after);
        EXPECT_EQ(unread, c.unread);
    }
}

// A member is identified by the authorization header, so the first read can go without a
// conversation id. The id in the answer is kept by the page and used in the path of the next read.
TEST_F(SupportChatPageTest, AMemberWithoutAConversationReadsThePathWithoutAnIdThenUsesTheAnsweredOne) {
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}}));
    auto &chat = open(member());
    ASSERT_EQ(requestLines(), (std::vector<QByteArray>{"GET /api/v1/support/conversation"}));
    EXPECT_EQ(header(transport->lastRequest(), "authorization"), "Bearer access-1");
    EXPECT_EQ(chat.conversationId(), QStringLiteral("conv-m"));
    // A member's page has no guest token, even after it has learned its conversation.
    EXPECT_FALSE(chat.guestToken());

    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}}));
    reloadTick();
    EXPECT_EQ(requestLines().back(), "GET /api/v1/support/conversation/conv-m");
    EXPECT_FALSE(stored("id")) << "a member's conversation is not stored";
}

// A local copy leaves the list when a server message carries its request id, and for no other
// reason tried here: neither an answer without the message nor one with the same text but no
// request id removes it.
TEST_F(SupportChatPageTest, LocalCopiesStayUntilTheServerEchoesTheirRequestId) {
    struct Case {
        const char *name;
        bool echoed;
        std::vector<QString> shown; // after the post's answer; "" stands for the local copy
    };
    const Case cases[] = {
        {"echoed", true, {"m-1", "m-2"}},
        {"never echoed", false, {"m-1", "", "m-2"}},
    };
    // Dated before the local copy, while m-2 is dated after it, so an unechoed copy is expected
    // between the two.
    const MessageJson earlier{"m-1", "assistant", "Hello", "2025-12-31T23:59:00Z"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->add(conversationReply({.id = "conv-m", .messages = {earlier}}));
        auto &chat = open(member());
        const QString local = nextLocalId();
        const std::string localText = local.toStdString();
        async::Promise<void> posted;
        // The post's answer is queued first and held; the reload's answer goes behind it. The send
        // must therefore take its reply before the clock advances, or the two would be swapped.
        transport->add(conversationReply({.id = "conv-m",
                                          .messages = {earlier,
                                                       {"m-2", "user", "hi", "2026-01-02T00:00:00Z",
                                                        c.echoed ? localText.c_str() : nullptr}}})
                           .heldUntil(posted.future()));
        // A reload while the post runs: the local copy survives an answer that lacks it.
        transport->add(conversationReply({.id = "conv-m", .messages = {earlier}}));
        // The spaces around the text check that it is trimmed: the copy's body below is hi alone.
        chat.setComposerText(QStringLiteral("  hi  "));
        chat.send();
        EXPECT_TRUE(chat.composerText().isEmpty());
        // One reply left means the post has taken its own, so the next request gets the reload's.
        ASSERT_TRUE(spinUntil([&] { return transport->log().replies.size() == 1; }));
        clock->advance(SupportChatPage::kReloadPeriod);
        // An empty queue says just that the reload was sent; loadInFlight turning false says its
        // answer has been handled and the list can be compared.
        ASSERT_TRUE(spinUntil([&] { return transport->log().replies.empty() && !chat.loadInFlight(); }));
        EXPECT_EQ(shownIds(), (std::vector<QString>{"m-1", local}));
        EXPECT_TRUE(chat.messageList().back().isPending());
        EXPECT_EQ(chat.messageList().back().body, QStringLiteral("hi"));
        // The reload has ended but the post has not, so the page still counts as sending.
        EXPECT_TRUE(chat.sending());

        posted.complete();
        settle();
        std::vector<QString> expected = c.shown;
        // The table cannot know the id, which depends on the clock, so the real one is put in
        // place of the placeholder here.
        std::replace(expected.begin(), expected.end(), QString(), local);
        EXPECT_EQ(shownIds(), expected);
        EXPECT_FALSE(chat.sending());
        close();
    }
}

// The copy keeps its request id through failure and retry. That is what lets the answer to the
// second post replace the copy instead of adding a message next to it.
TEST_F(SupportChatPageTest, AFailedSendTurnsTheCopyFailedAndItsRetryPostsTheSameRequestId) {
    transport->add(conversationReply({.id = "conv-m"}));
    auto &chat = open(member());
    const QString local = nextLocalId();
    transport->add(droppedReply());
    typeAndSend(QStringLiteral("help"));

    ASSERT_EQ(chat.messageList().size(), 1U);
    // Used just until the retry below; after it the list is read again, since the retry changes
    // the copy's state.
    const auto &failed = chat.messageList().front();
    EXPECT_TRUE(failed.isFailed());
    EXPECT_EQ(failed.error, english(QStringLiteral("support_network_error")));
    // The same failure is shown twice, on the copy and as the page's error, and the retry has to
    // clear both.
    EXPECT_EQ(chat.error(), english(QStringLiteral("support_network_error")));
    const auto *bubbles = chat.messages();
    EXPECT_TRUE(bubbles->data(bubbles->index(0), app::SupportMessageListModel::retryableRole).toBool());
    // The model builds the bubble's text from the prefix, an English colon and the copy's own
    // error.
    EXPECT_EQ(bubbles->data(bubbles->index(0), app::SupportMessageListModel::failureTextRole).toString(),
              english(QStringLiteral("support_message_error_prefix")) + ": " +
                  english(QStringLiteral("support_network_error")));

    // Holding the answer makes the pending state visible; answered at once, the copy would already
    // be gone when the test looks.
    async::Promise<void> answered;
    transport->add(conversationReply({.id = "conv-m",
                                      .messages = {{"m-1", "user", "help", "2026-01-01T00:00:00Z",
                                                    local.toStdString().c_str()}}})
                       .heldUntil(answered.future()));
    chat.retry(local);
    EXPECT_TRUE(chat.messageList().front().isPending()) << "the copy turns pending at once";
    EXPECT_FALSE(chat.messageList().front().error);
    EXPECT_TRUE(chat.error().isEmpty());
    answered.complete();
    settle();
    // Request 0 is the read on opening, 1 the dropped post and 2 the retry.
    EXPECT_EQ(bodyOf(2)["clientRequestId"], local.toStdString());
    EXPECT_EQ(shownIds(), (std::vector<QString>{"m-1"}));
}

// The record has to be flushed before the message that names it is posted, on a retry as well.
// Delivery of a new message detaches the id, while delivery of a retried one leaves it attached.
TEST_F(SupportChatPageTest, TheDiagnosticRecordIsFlushedBeforeThePostAndAttachedToOneMessage) {
    struct Case {
        const char *name;
        bool firstSendFails;
        bool keptAfter; // the id is still attached once the message is delivered
    };
    const Case cases[] = {
        {"delivered at once", false, false},
        // A retried message carries its own id, and the next new message the same one again.
        {"failed, then retried", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture, so the flushes of the previous case must go before this
        // one counts its own.
        flushedAfterRequests.clear();
        transport->add(conversationReply({.id = "conv-m"}));
        auto in = member();
        in.diagnosticId = QStringLiteral("attempt-7");
        auto &chat = open(in);
        const std::size_t before = transport->log().requests.size();
        const QString local = nextLocalId();
        transport->add(c.firstSendFails ? errorReply(500, "server_error") : conversationReply({.id = "conv-m"}));
        typeAndSend(QStringLiteral("still broken"));
        // Each entry is the number of requests logged when a flush ran. An entry equal to before
        // proves that the post had not been sent yet; before + 1 would mean it came first.
        ASSERT_EQ(flushedAfterRequests, (std::vector<std::size_t>{before})) << "flushed before the post";
        EXPECT_EQ(bodyOf(before)["diagnosticId"], "attempt-7");
        if (c.firstSendFails) {
            EXPECT_EQ(chat.diagnosticId(), QStringLiteral("attempt-7"));
            transport->add(conversationReply({.id = "conv-m"}));
            chat.retry(local);
            settle();
            // The retry flushes again instead of relying on the flush of the failed attempt.
            EXPECT_EQ(flushedAfterRequests.size(), 2U);
            EXPECT_EQ(bodyOf(before + 1)["diagnosticId"], "attempt-7");
        }
        EXPECT_EQ(chat.diagnosticId().has_value(), c.keptAfter);
        EXPECT_EQ(chat.diagnosticShown(), c.keptAfter);
        close();
    }
}

// The id to attach is decided after the flush, not when the send starts. A user who removes the
// record while the flush runs must not find it in the message.
TEST_F(SupportChatPageTest, ARecordRemovedWhileTheFlushRunsIsNotAttached) {
    transport->add(conversationReply({.id = "conv-m"}));
    auto in = member();
    in.diagnosticId = QStringLiteral("attempt-7");
    auto &chat = open(in);
    const std::size_t before = transport->log().requests.size();
    // Makes the next flush wait until the test completes it, which leaves time to remove the
    // record.
    heldFlush.emplace();
    transport->add(conversationReply({.id = "conv-m"}));
    chat.setComposerText(QStringLiteral("still broken"));
    chat.send();
    // The removal has to fall inside the flush, so the test waits until the flush has begun.
    ASSERT_TRUE(spinUntil([this] { return !flushedAfterRequests.empty(); }));
    EXPECT_EQ(transport->log().requests.size(), before) << "nothing is posted before the flush ends";
    chat.removeDiagnostic();
    heldFlush->complete();
    settle();
    ASSERT_EQ(transport->log().requests.size(), before + 1);
    // The key must be missing altogether; the body is printed on failure to show what was sent.
    EXPECT_FALSE(bodyOf(before).contains("diagnosticId")) << bodyOf(before).dump();
    EXPECT_FALSE(chat.diagnosticShown());
}

// A 404 from the feedback route turns the answer into an ordinary message with a fixed text. Other
// failures, such as the 500 at the end, are shown as an error and post nothing.
TEST_F(SupportChatPageTest, FeedbackAgainstAServerWithoutTheRouteIsPostedAsAMessage) {
    Json issues = Json::array({Json{{"id", "issue-1"}, {"title", "Connection problem"}, {"status", "open"}}});
    transport->add(conversationReply({.id = "conv-m", .issues = issues}));
    auto &chat = open(member());
    ASSERT_TRUE(chat.issueShown());
    // Pressing twice shows that the request id is made from the issue and the answer, not from the
    // clock: both posts carry feedback-issue-1-yes.
    for (int press = 0; press < 2; ++press) {
        transport->add(errorReply(404, "not_found"));
        // The issue is in this answer too, so the second press still has one to answer.
        transport->add(conversationReply({.id = "conv-m", .issues = issues}));
        chat.feedback(true);
        settle();
        // The last two requests belong to this press: n - 2 is the refused feedback and n - 1 the
        // message that replaces it.
        const std::size_t n = transport->log().requests.size();
        EXPECT_EQ(transport->log().requests[n - 2].url.path(),
                  QStringLiteral("/api/v1/support/conversation/conv-m/issues/issue-1/feedback"));
        EXPECT_EQ(bodyOf(n - 2), (Json{{"issueId", "issue-1"}, {"status", "resolved"}}));
        EXPECT_EQ(transport->log().requests[n - 1].url.path(),
                  QStringLiteral("/api/v1/support/conversation/conv-m/messages"));
        EXPECT_EQ(bodyOf(n - 1), (Json{{"content", "Yes, it works now"}, {"clientRequestId", "feedback-issue-1-yes"}}));
    }
    EXPECT_TRUE(chat.error().isEmpty());
    EXPECT_FALSE(chat.hasMessages()) << "no local copy of the answer";

    // One reply is queued for this press, because no fallback is expected after it.
    transport->add(errorReply(500, "server_error"));
    chat.feedback(false);
    settle();
    EXPECT_EQ(chat.error(), english(QStringLiteral("support_failed")));
}

// A read mark needs both conditions, so the test changes them one at a time: not resumed, then
// resumed but covered, then resumed and on top. The unread count is reported in all three states.
TEST_F(SupportChatPageTest, TheConversationIsMarkedReadOnlyWhileThePageIsOnTopAndTheAppResumed) {
    ui::ManualAppLifecycle app(false);
    lifecycle = &app;
    // No reply is queued for a read mark here, nor in the covered state below.
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}, .unreadCount = 3}));
    open(member());
    pushOnNavigator();
    EXPECT_EQ(requestLines(), (std::vector<QByteArray>{"GET /api/v1/support/conversation"}));
    EXPECT_EQ(unread, (std::vector<std::int64_t>{3}));

    // Resumed, but another page lies over the chat.
    QObject cover;
    (void)navigator.push(new QObject, QUrl(QStringLiteral("qrc:/cover.qml")));
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}, .unreadCount = 3}));
    // Resuming loads by itself; no reload period passes before the GET.
    app.setResumed(true);
    settle();
    EXPECT_EQ(requestLines().back(), "GET /api/v1/support/conversation/conv-m");
    EXPECT_EQ(unread, (std::vector<std::int64_t>{3, 3}));

    navigator.pop();
    ASSERT_TRUE(navigator.isTop(page));
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}, .unreadCount = 3}));
    // The answer to the read mark, which is expected for the first time now that the page is on
    // top.
    transport->add(emptyReply());
    reloadTick();
    EXPECT_EQ(requestLines().back(), "POST /api/v1/support/conversation/conv-m/read");
    // The last load reports 3 again, and the read mark that follows it brings the count to 0.
    EXPECT_EQ(unread, (std::vector<std::int64_t>{3, 3, 3, 0}));
    navigator.pop();
}

// Reads and read marks are each limited to one at a time, but not against each other: a reload may
// run while a mark is still waiting for its answer.
TEST_F(SupportChatPageTest, OneReadAndOneReadMarkRunAtATime) {
    transport->add(conversationReply({.id = "conv-m"}));
    auto &chat = open(member());
    const std::size_t opened = transport->log().requests.size();

    // A pull-to-refresh and a tick while a reload runs end at once.
    async::Promise<void> read;
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}, .unreadCount = 3}).heldUntil(read.future()));
    async::Promise<void> marked;
    // Queued behind the read, so the mark that the read's answer starts takes this reply and stays
    // open.
    transport->add(emptyReply().heldUntil(marked.future()));
    clock->advance(SupportChatPage::kReloadPeriod);
    ASSERT_TRUE(spinUntil([&] { return transport->log().requests.size() == opened + 1; }));
    chat.refresh();
    clock->advance(SupportChatPage::kReloadPeriod);
    // A second read would be sent within this time and raise the count checked next.
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(transport->log().requests.size(), opened + 1) << "no second read while one runs";

    // The answer's unread count starts a read mark; a reload while it runs starts none.
    read.complete();
    ASSERT_TRUE(spinUntil([&] { return requestLines().back() == "POST /api/v1/support/conversation/conv-m/read"; }));
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}, .unreadCount = 3}));
    clock->advance(SupportChatPage::kReloadPeriod);
    // The three requests since opening are the held read, the held mark and this reload. A second
    // mark, prompted by the reload's unread count of 3, would be the fourth.
    ASSERT_TRUE(spinUntil([&] { return transport->log().requests.size() == opened + 3 && !chat.loadInFlight(); }));
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(requestLines().back(), "GET /api/v1/support/conversation/conv-m");
    EXPECT_EQ(transport->log().requests.size(), opened + 3) << "no second read mark while one runs";
    marked.complete();
    settle();
    EXPECT_EQ(unread.back(), 0);
}

// Whether a new message scrolls depends on the distance reported before it arrives.
TEST_F(SupportChatPageTest, ANewMessageScrollsToTheNewestEndOnlyFromNearItAndNeverOnTheFirstSnapshot) {
    auto in = withCachedMessage(member());
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}, {"m-2"}}}));
    auto &chat = open(in);
    QSignalSpy scrolls(&chat, &SupportChatPage::scrollToEndRequested);
    // (The first snapshot, which added m-2, asked for no scroll: the spy starts after it, so
    // check the shown count to know it was applied.)
    ASSERT_EQ(chat.messageList().size(), 2U);

    struct Step {
        qreal distance;
        int scrolls;
        bool jump;
    };
    // The scroll counts are running totals. At 100 the message scrolls nothing and the jump button
    // shows; at 80 the first scroll is asked for, at 0 the second. The limit thus lies from 80 up
    // to but not including 100.
    const Step steps[] = {{100, 0, true}, {80, 1, false}, {0, 2, false}};
    std::vector<MessageJson> messages{{"m-1"}, {"m-2"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.distance);
        chat.setScrollDistance(step.distance);
        EXPECT_EQ(chat.showJumpToLatest(), step.jump);
        static const char *ids[] = {"m-3", "m-4", "m-5"};
        // The list has 2, 3 and 4 entries in the three steps, so the index runs over 0, 1 and 2.
        // Another step needs another id in the array.
        messages.push_back({ids[messages.size() - 2]});
        transport->add(conversationReply({.id = "conv-m", .messages = messages}));
        reloadTick();
        EXPECT_EQ(scrolls.size(), step.scrolls);
    }
    // A reload that changes nothing does not scroll.
    transport->add(conversationReply({.id = "conv-m", .messages = messages}));
    reloadTick();
    EXPECT_EQ(scrolls.size(), 2);
}

// Checks what the previous test cannot: its spy starts after opening, whereas here the spy must be
// in place before the first answer is applied.
TEST_F(SupportChatPageTest, TheFirstSnapshotNeverScrolls) {
    auto in = withCachedMessage(member());
    transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}, {"m-2"}}}));
    // Builds the page by hand instead of through open(), so that the spy can be connected before
    // settle() lets the load finish. The fixture's own pointers are set so that its helpers work
    // on this page.
    owned = std::make_unique<SupportChatPage>(std::move(in), services());
    page = owned.get();
    QSignalSpy scrolls(page, &SupportChatPage::scrollToEndRequested);
    settle();
    EXPECT_EQ(page->messageList().size(), 2U);
    EXPECT_EQ(scrolls.size(), 0);
}

// Each failure is tried twice. Over an empty page it must show its card; in a background reload
// over m-1 it must leave both the error and the list untouched.
TEST_F(SupportChatPageTest, LoadFailuresShowTheErrorCardUnlessABackgroundReloadFailsOverMessages) {
    struct Case {
        const char *name;
        ScriptedReply reply;
        const char *key;
    };
    const Case cases[] = {
        {"dropped", droppedReply(), "support_network_error"},
        {"rate limited", errorReply(429, "rate_limited"), "support_rate_limited"},
        {"refused", errorReply(403, "forbidden"), "support_failed"},
        // Read as an empty conversation, these would empty the list shown.
        {"no conversation", ScriptedReply::json(200, "{}"), "support_failed"},
        {"messages that are no list", ScriptedReply::json(200, R"({"conversation":{"id":"conv-m"},"messages":{}})"),
         "support_failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->add(c.reply);
        auto &chat = open(member());
        EXPECT_EQ(chat.error(), english(QString::fromLatin1(c.key)));
        EXPECT_FALSE(chat.loading());

        // A good load removes the card and puts a message on the page, which is the state the
        // second failure needs.
        transport->add(conversationReply({.id = "conv-m", .messages = {{"m-1"}}}));
        chat.refresh();
        settle();
        EXPECT_TRUE(chat.error().isEmpty());
        transport->add(c.reply);
        reloadTick();
        EXPECT_TRUE(chat.error().isEmpty()) << "a background failure over messages is dropped";
        EXPECT_EQ(shownIds(), (std::vector<QString>{"m-1"}));
        close();
    }
}

// Compares the English sentences, not the keys, so it covers the step from failure to key and the
// text behind the key together. An unknown code and an exception of another type share the general
// text.
TEST(SupportFriendlyErrorTest, EachFailureHasItsCardText) {
    const std::pair<std::exception_ptr, const char *> cases[] = {
        {std::make_exception_ptr(ControlApiException::networkError()), "Could not reach support. Check your network."},
        {std::make_exception_ptr(ControlApiException::timeout()), "Support is taking longer than usual. Try again."},
        {std::make_exception_ptr(ControlApiException(QStringLiteral("rate_limited"), QString(), 429)),
         "Too many messages. Try again shortly."},
        {std::make_exception_ptr(ControlApiException(QStringLiteral("invalid_response"), QStringLiteral("x"))),
         "The message could not be sent. Try again."},
        {std::make_exception_ptr(std::runtime_error("other")), "The message could not be sent. Try again."},
    };
    for (const auto &[error, text] : cases) {
        EXPECT_EQ(english(app::supportFriendlyErrorKey(error)), QString::fromUtf8(text));
    }
}

} // namespace
} // namespace tarvo::testing
