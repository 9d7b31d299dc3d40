#include "domain/control/support_models.hpp"
#include "model_test_support.hpp"

#include "base/errors/app_exception.hpp"

namespace tarvo::control {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::parsed;

const Instant kNow = at("2026-01-05T12:00:00Z");

SupportConversationSnapshot snapshot(const std::string &reply) {
    return SupportConversationSnapshot::fromJson(parsed(reply), kNow);
}

SupportMessage message(const std::string &object) { return SupportMessage::fromJson(parsed(object), kNow); }

TEST(SupportConversationReader, FindsItsValuesInTheConversationOrTheRoot) {
    const auto nested = snapshot(
        R"({"conversation":{"id":"c1","unreadCount":2,"status":"closed","messages":[{"body":"ignored"}]},)"
        R"("messages":[{"id":"m1","body":"hello"},{"id":"m2","body":"again"}],"guestToken":" g1 ","cursor":"k"})");
    EXPECT_EQ(nested.id, QStringLiteral("c1"));
    EXPECT_EQ(nested.unreadCount, 2);
    EXPECT_EQ(nested.status, QStringLiteral("closed"));
    EXPECT_EQ(nested.guestToken, QStringLiteral("g1"));
    EXPECT_EQ(nested.nextCursor, QStringLiteral("k"));
    ASSERT_EQ(nested.messages.size(), 2U);
    EXPECT_EQ(nested.messages[1].id, QStringLiteral("m2"));

    const auto single = snapshot(R"({"conversationId":"c2","message":{"content":"hi","role":"user"}})");
    EXPECT_EQ(single.id, QStringLiteral("c2"));
    ASSERT_EQ(single.messages.size(), 1U);
    EXPECT_EQ(single.messages[0].body, QStringLiteral("hi"));
    EXPECT_TRUE(single.messages[0].isUser());

    const auto fallback =
        snapshot(R"({"messages":null,"conversation":{"messages":[{"body":"x"},"skip"],"issues":[{"id":"i"}]}})");
    EXPECT_EQ(fallback.messages.size(), 1U);
    EXPECT_EQ(fallback.issues.size(), 1U);
}

TEST(SupportConversationReader, TakesDefaultsForOddValues) {
    for (const char *reply :
         {R"({"id":"c"})", R"({"conversation":{"id":"c"},"messages":null,"issues":null})",
          R"({"unreadCount":"3","aiConfigured":"true","conversation":{"id":"c","aiConfigured":"false"}})"}) {
        SCOPED_TRACE(reply);
        SupportConversationSnapshot expected = SupportConversationSnapshot::empty(kNow);
        expected.id = QStringLiteral("c");
        EXPECT_EQ(snapshot(reply), expected);
    }
    const auto ai = snapshot(R"({"aiState":"busy","aiAttemptCount":3.7,"aiConfigured":true,)"
                             R"("conversation":{"id":"c","aiStatusMessage":" wait "}})");
    EXPECT_EQ(ai.aiState, QStringLiteral("busy"));
    EXPECT_EQ(ai.aiAttemptCount, 3);
    EXPECT_EQ(ai.aiConfigured, true);
    EXPECT_EQ(ai.aiStatusMessage, QStringLiteral("wait"));
    EXPECT_EQ(ai.copyWith(0).unreadCount, 0);
}

// A reply that is no conversation would read as an empty one and replace the conversation shown;
// it is refused. A conversation without an id still reads when it holds messages, and one without
// messages when it has an id; only the lists that are read count, and a "conversation" that is no
// object leaves the root as the conversation.
TEST(SupportConversationReader, RefusesAReplyThatIsNoConversation) {
    for (const char *reply : {"{}", "[]", "null", R"("conv-1")", R"({"ok":true})", R"({"error":"busy"})",
                              R"({"conversation":"c"})", R"({"conversation":[{"id":"c"}]})",
                              R"({"conversation":{"id":"c"},"messages":{}})", R"({"id":"c","messages":"x"})",
                              R"({"id":"c","issues":5})", R"({"conversation":{"id":"c","diagnostics":{}}})",
                              R"({"conversation":{"status":"open","unreadCount":2}})", R"({"id":7,"message":"sent"})"}) {
        SCOPED_TRACE(reply);
        EXPECT_THROW((void)snapshot(reply), FormatException);
    }
    for (const char *reply :
         {R"({"conversation":{"status":"open","unreadCount":0},"messages":[]})", R"({"message":{"body":"hi"}})",
          R"({"conversationId":"c","status":"open"})", R"({"conversationId":"c","conversation":"c"})",
          R"({"conversation":"c","messages":[{"body":"hi"}]})",
          R"({"conversation":{"id":"c","messages":2,"issues":"see root"},"messages":[],"issues":[]})"}) {
        SCOPED_TRACE(reply);
        EXPECT_NO_THROW((void)snapshot(reply));
    }
}

TEST(SupportMessageReader, ReadsAlternateKeysAndDropsEmptyFinishedMessages) {
    const auto kept = snapshot(R"({"messages":[{"body":"","status":"completed"},{"body":"  ","status":"  Queued "},)"
                               R"({"status":"failed"},{"content":"ok"}]})");
    ASSERT_EQ(kept.messages.size(), 3U);
    EXPECT_TRUE(kept.messages[0].isPending());
    EXPECT_TRUE(kept.messages[1].isFailed());
    EXPECT_EQ(kept.messages[2].body, QStringLiteral("ok"));

    struct Case {
        const char *object;
        std::optional<QString> error;
    };
    const std::vector<Case> cases{
        {R"({"error":{"detail":"boom"}})", QStringLiteral("boom")},
        {R"({"error":{"message":" ","reason":"why"}})", QStringLiteral("why")},
        {R"({"error":"  ","errorMessage":"flat"})", QStringLiteral("flat")},
        {R"({"error":5,"failureReason":"late"})", QStringLiteral("late")},
        {R"({"error":{}})", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(message(c.object).error, c.error) << c.object;
    }

    const auto m = message(
        R"({"messageId":"m1","author":"user","message":"text","attemptId":"a1",)"
        R"("client_request_id":"r1","error_code":"e","attempt_count":2.9,"next_retry_at":"2026-01-05T12:01:00Z",)"
        R"("processing_at":"2026-01-05T11:59:00Z","createdAt":"bad"})");
    EXPECT_EQ(m.id, QStringLiteral("m1"));
    EXPECT_EQ(m.role, QStringLiteral("user"));
    EXPECT_EQ(m.body, QStringLiteral("text"));
    EXPECT_EQ(m.diagnosticId, QStringLiteral("a1"));
    EXPECT_EQ(m.clientRequestId, QStringLiteral("r1"));
    EXPECT_EQ(m.errorCode, QStringLiteral("e"));
    EXPECT_EQ(m.attemptCount, 2);
    EXPECT_EQ(m.nextAttemptAt, at("2026-01-05T12:01:00Z"));
    EXPECT_EQ(m.processingAt, at("2026-01-05T11:59:00Z"));
    EXPECT_EQ(m.createdAt, kNow);
    EXPECT_FALSE(m.isLocal);
    const auto d = message(R"({})");
    EXPECT_EQ(d.role, QStringLiteral("system"));
    EXPECT_EQ(d.status, QStringLiteral("completed"));
}

TEST(SupportMessageRules, TellPendingFailedRetryingAndDelayedMessagesApart) {
    struct Case {
        const char *object;
        bool pending;
        bool failed;
        bool retryScheduled;
        bool delayed;
    };
    const std::vector<Case> cases{
        {R"({"status":"completed","attemptCount":5})", false, false, false, false},
        {R"({"status":"processing","createdAt":"2026-01-05T11:59:46Z"})", true, false, false, false},
        {R"({"status":"processing","createdAt":"2026-01-05T11:59:45Z"})", true, false, false, true},
        {R"({"status":"processing","createdAt":"2026-01-05T11:00:00Z","processingAt":"2026-01-05T11:59:50Z"})", true,
         false, false, false},
        {R"({"status":"pending","attemptCount":2.9,"createdAt":"2026-01-05T12:00:00Z"})", true, false, true, true},
        {R"({"status":"BACKOFF","createdAt":"2026-01-05T12:00:00Z"})", true, false, true, true},
        {R"({"status":"error","nextAttemptAt":"2026-01-05T12:05:00Z"})", false, true, true, false},
        {R"({"status":"failed","attemptCount":1})", false, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.object);
        const auto m = message(c.object);
        EXPECT_EQ(m.isPending(), c.pending);
        EXPECT_EQ(m.isFailed(), c.failed);
        EXPECT_EQ(m.isRetryScheduled(), c.retryScheduled);
        EXPECT_EQ(m.isDelayed(kNow), c.delayed);
    }
}

TEST(SupportMessageCopies, ChangeStatusAndErrorAsAsked) {
    auto local = message(R"({"status":"pending","error":"old"})");
    local.isLocal = true;
    EXPECT_EQ(local.copyWith(QStringLiteral("failed")).error, QStringLiteral("old"));
    EXPECT_EQ(local.copyWith(QStringLiteral("failed"), QStringLiteral("new")).error, QStringLiteral("new"));
    const auto cleared = local.copyWith(QStringLiteral("completed"), QStringLiteral("ignored"), true);
    EXPECT_FALSE(cleared.error);
    EXPECT_EQ(cleared.status, QStringLiteral("completed"));
    EXPECT_TRUE(cleared.isLocal);
}

TEST(SupportIssueAndDiagnosticReaders, TakeDefaultsAndCompareStatusesExactly) {
    EXPECT_EQ(SupportIssue::fromJson(parsed("{}")),
              (SupportIssue{QString(), QString(), QStringLiteral("open"), QString()}));
    EXPECT_TRUE(SupportIssue::fromJson(parsed(R"({"status":"closed"})")).isResolved());
    EXPECT_FALSE(SupportIssue::fromJson(parsed(R"({"status":"Resolved"})")).isResolved());
    EXPECT_EQ(SupportDiagnostic::fromJson(parsed(R"({"attemptId":"a1","errorCode":7})")),
              (SupportDiagnostic{QStringLiteral("a1"), QStringLiteral("failure"), QString()}));
}

} // namespace
} // namespace tarvo::control
