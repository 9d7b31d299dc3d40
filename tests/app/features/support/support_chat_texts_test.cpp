// What the support chat shows for a conversation state: status line, assistant card, bubble status
// lines, failure texts, issue status and the diagnostic line.
#include "features/support/support_chat_texts.hpp"

#include "ui/app_text.hpp"

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using control::SupportConversationSnapshot;
using control::SupportMessage;

// A fixed present for all tests here, so ages such as 15 seconds are exact and do not depend on
// the machine's clock.
const Instant kNow = Instant::fromMilliseconds(1'767'225'600'000);

// Has the shape of the lookup that the failure and diagnostic texts take as an argument, so the
// tests also pass it on as a function.
QString english(const QString &key) { return ui::AppText::value(ui::AppLanguage::english, key); }

// Sets just the two fields that decide the status line and the card; the rest keep their defaults.
SupportConversationSnapshot snapshotWith(const char *status, const char *aiState) {
    SupportConversationSnapshot snapshot;
    snapshot.status = QString::fromLatin1(status);
    snapshot.aiState = QString::fromLatin1(aiState);
    return snapshot;
}

// By default a message is created at kNow, so its age is zero when a test judges it at kNow.
SupportMessage messageWith(const char *status, Instant createdAt = kNow) {
    SupportMessage message;
    message.id = QStringLiteral("m");
    message.status = QString::fromLatin1(status);
    message.createdAt = createdAt;
    return message;
}

// A closed conversation wins over whatever the assistant is doing, as the first row shows with
// processing.
TEST(SupportChatTextsTest, TheStatusLineFollowsTheConversationThenTheAssistant) {
    // The two inputs are compared differently: the assistant's state is trimmed and its case
    // ignored, so Unavailable with spaces matches, while CLOSED in capitals is not closed. The
    // state ready leaves the decision to the conversation, where needs_attention gives the delayed
    // line.
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"closed", "processing", "support_closed"},
        {"CLOSED", "ready", "support_subtitle"}, // status compares exactly
        {"open", " Unavailable ", "support_ai_unavailable"},
        {"open", "processing", "support_ai_processing"},
        {"open", "queued", "support_ai_queued"},
        {"open", "retrying", "support_ai_retrying"},
        {"open", "attention", "support_ai_attention"},
        {"open", "disabled", "support_ai_disabled"},
        {"open", "delayed", "support_delayed"},
        {"needs_attention", "ready", "support_delayed"},
        {"open", "ready", "support_subtitle"},
    };
    for (const auto &[status, aiState, key] : cases) {
        EXPECT_EQ(supportStatusLineKey(snapshotWith(status, aiState)), QString::fromLatin1(key)) << status << aiState;
    }
    // Before a conversation has been loaded, the line is the plain subtitle.
    EXPECT_EQ(supportStatusLineKey(std::nullopt), QStringLiteral("support_subtitle"));
}

// The assistant's state chooses the card first. When it is ready, the messages decide: a pending
// one calls for a card, a completed one does not.
TEST(SupportChatTextsTest, TheAssistantCardFollowsItsStateAndThePendingMessages) {
    struct Case {
        const char *aiState;
        std::vector<SupportMessage> messages;
        std::optional<SupportAssistantCard> card;
    };
    // Most cards have the information tone, so the table names a tone just for the two warnings.
    const auto card = [](const char *key, const char *icon, const char *tone = "information") {
        return SupportAssistantCard{QString::fromLatin1(key), QString::fromLatin1(icon), QString::fromLatin1(tone)};
    };
    // A pending message of age zero gives the pending card, one 15 seconds old the delayed card.
    // An unknown state such as thinking gives the pending card even with no messages, so a new
    // state on the server still shows something.
    const Case cases[] = {
        {"ready", {messageWith("completed")}, std::nullopt},
        {"ready", {messageWith("pending")}, card("support_message_pending", "chat-unread")},
        {"ready", {messageWith("pending", kNow - std::chrono::seconds(15))}, card("support_message_delayed", "chat-unread")},
        {" UNAVAILABLE", {}, card("support_ai_unavailable", "cloud-off", "warning")},
        {"attention", {}, card("support_ai_attention", "cloud-off", "warning")},
        {"processing", {}, card("support_ai_processing", "hourglass")},
        {"queued", {}, card("support_ai_queued", "chat-unread")},
        {"retrying", {}, card("support_ai_retrying", "retry")},
        {"delayed", {}, card("support_delayed", "retry")},
        {"disabled", {}, card("support_ai_disabled", "pause")},
        {"thinking", {}, card("support_message_pending", "chat-unread")},
    };
    for (const auto &c : cases) {
        // Both sides are optional, so a card where none is expected fails as well as a wrong one.
        EXPECT_EQ(supportAssistantCard(snapshotWith("open", c.aiState), c.messages, kNow), c.card) << c.aiState;
    }
    EXPECT_EQ(supportAssistantCard(std::nullopt, {}, kNow), std::nullopt);
}

// One table checks three functions on the same message, because the status line, its tone and the
// failure text stand together in a bubble and are worked out separately.
TEST(SupportChatTextsTest, BubblesHaveTheirStatusLineToneAndFailureText) {
    struct Case {
        const char *name;
        SupportMessage message;
        // Handed to the status line alone; the tone and the failure text do not take it.
        bool retryable;
        std::optional<QString> statusKey;
        const char *tone;
        std::optional<QString> failure;
    };
    // A null code or error leaves the field unset, which differs from a blank error. The error is
    // read as UTF-8 because one row holds Chinese text.
    const auto failedWith = [](const char *code, const char *error, std::int64_t attempts = 0) {
        SupportMessage m = messageWith("failed");
        if (code != nullptr) {
            m.errorCode = QString::fromLatin1(code);
        }
        if (error != nullptr) {
            m.error = QString::fromUtf8(error);
        }
        m.attemptCount = attempts;
        return m;
    };
    const QString prefix = english(QStringLiteral("support_message_error_prefix")) + QStringLiteral(": ");
    const QString aiUnavailable = english(QStringLiteral("support_message_ai_unavailable"));
    // The attempt count matters for an unavailable provider: with 0 the line says failed in the
    // danger tone, with 2 it says retrying in the information tone, and the failure text is the
    // same. A known phrase is found inside a longer error and replaced by a translated text. Other
    // errors are trimmed and follow the prefix with their tags kept as characters; a blank one
    // gives no text.
    const Case cases[] = {
        {"completed", messageWith("completed"), false, std::nullopt, "muted", std::nullopt},
        {"pending", messageWith("pending"), false, QStringLiteral("support_message_pending"), "muted", std::nullopt},
        {"pending for 15 s", messageWith("pending", kNow - std::chrono::seconds(15)), false,
         QStringLiteral("support_message_delayed"), "information", std::nullopt},
        {"provider unavailable", failedWith(" Provider_Unavailable ", nullptr), false,
         QStringLiteral("support_message_failed_auto"), "danger", aiUnavailable},
        {"provider unavailable, attempted twice", failedWith("provider_unavailable", nullptr, 2), false,
         QStringLiteral("support_message_retrying"), "information", aiUnavailable},
        {"upstream timeout", failedWith("upstream_timeout", nullptr), false,
         QStringLiteral("support_message_failed_auto"), "danger", english(QStringLiteral("support_message_retrying"))},
        {"fixed phrase inside a longer error", failedWith(nullptr, "抱歉，AI 客服暂时无法完成分析，请稍候"), false,
         QStringLiteral("support_message_failed_auto"), "danger", aiUnavailable},
        {"other error, as plain text", failedWith(nullptr, "  <b>quota</b> exceeded "), false,
         QStringLiteral("support_message_failed_auto"), "danger", prefix + QStringLiteral("<b>quota</b> exceeded")},
        {"failed without an error", failedWith(nullptr, "  "), false, QStringLiteral("support_message_failed_auto"),
         "danger", std::nullopt},
        {"a failed local copy", failedWith(nullptr, "Could not reach support."), true,
         QStringLiteral("support_message_failed_retry"), "danger", prefix + QStringLiteral("Could not reach support.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(supportBubbleStatusKey(c.message, c.retryable, kNow), c.statusKey);
        EXPECT_EQ(supportBubbleStatusTone(c.message, kNow), QString::fromLatin1(c.tone));
        EXPECT_EQ(supportFailureText(c.message, ui::AppLanguage::english, english), c.failure);
    }
}

// The colon changes with the language: Chinese takes the full-width one without a space, Russian
// and English the ordinary one with a space.
TEST(SupportChatTextsTest, TheFailureReasonFollowsItsPrefixWithTheLanguagesColon) {
    SupportMessage failed = messageWith("failed");
    failed.error = QStringLiteral("x");
    const std::pair<ui::AppLanguage, QString> cases[] = {
        {ui::AppLanguage::russian, QStringLiteral("Причина: x")},
        {ui::AppLanguage::chinese, QStringLiteral("原因：x")},
        {ui::AppLanguage::english, QStringLiteral("Reason: x")},
    };
    for (const auto &[language, expected] : cases) {
        // Texts are looked up in the same language that is passed beside the lookup, so the prefix
        // and its colon agree.
        const auto t = [language](const QString &key) { return ui::AppText::value(language, key); };
        EXPECT_EQ(supportFailureText(failed, language, t), expected);
    }
}

TEST(SupportChatTextsTest, IssueStatusesAndTheDiagnosticLine) {
    // Resolved with a capital falls back to open, so the comparison is exact; an unknown status
    // would not be shown as solved.
    const std::pair<const char *, const char *> statuses[] = {{"resolved", "support_issue_resolved"},
                                                              {"closed", "support_issue_resolved"},
                                                              {"tracking", "support_issue_tracking"},
                                                              {"Resolved", "support_issue_open"},
                                                              {"open", "support_issue_open"}};
    for (const auto &[status, key] : statuses) {
        control::SupportIssue issue;
        issue.status = QString::fromLatin1(status);
        EXPECT_EQ(supportIssueStatusKey(issue), QString::fromLatin1(key)) << status;
    }

    SupportConversationSnapshot snapshot;
    // The two entries differ in their last value. Where it is empty, as in a-1, the line ends with
    // the second value; where it is set, as in a-2, it takes the place of the second.
    snapshot.diagnostics = {{QStringLiteral("a-1"), QStringLiteral("failure"), QString()},
                            {QStringLiteral("a-2"), QStringLiteral("failure"), QStringLiteral("core_start_failed")}};
    const QString attached = english(QStringLiteral("support_diagnostic_attached"));
    // No entry has the id a-9, so the sentence stands alone and keeps its period.
    EXPECT_EQ(supportDiagnosticText(snapshot, QStringLiteral("a-9"), english), attached);
    // The sentence loses its period before the separator.
    EXPECT_EQ(supportDiagnosticText(snapshot, QStringLiteral("a-1"), english),
              QStringLiteral("The latest connection diagnostic is attached · failure"));
    EXPECT_EQ(supportDiagnosticText(snapshot, QStringLiteral("a-2"), english),
              QStringLiteral("The latest connection diagnostic is attached · core_start_failed"));
}

// The zone is an argument, so the result does not depend on the machine that runs the test.
TEST(SupportChatTextsTest, MessageTimesAreLocalOnTheTwentyFourHourClock) {
    // A fixed offset of 10800 seconds, with no daylight saving to shift the expected times.
    const QTimeZone moscow(3 * 3600);
    // These values place kNow at midnight UTC: 21:05 plus three hours is 24:05, shown as 00:05 of
    // the next day and not as 24:05. The second time, 11:00 plus three, would read 2:00 on a
    // twelve-hour clock.
    EXPECT_EQ(supportMessageTime(kNow + std::chrono::hours(21) + std::chrono::minutes(5), moscow), QStringLiteral("00:05"));
    EXPECT_EQ(supportMessageTime(kNow + std::chrono::hours(11), moscow), QStringLiteral("14:00"));
}

} // namespace
} // namespace tarvo::app
