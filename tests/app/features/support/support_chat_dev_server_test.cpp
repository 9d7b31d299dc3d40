// The support chat over the real control client against the dev control server on 127.0.0.1:
// a guest's conversation from its first prompt to the automatic reply and a second opening, a
// member's message that names a diagnostic record, and the server's injected failures. The page's
// timers run on a fake clock that starts at the real time; every request is real.
#include "features/support/support_chat_page.hpp"

#include "dev_server_page_fixture.hpp"
#include "plugin_secure_store.hpp"
#include "ui/app_text.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using app::SupportChatPage;
using app::SupportChatPageInputs;
using control::ControlApiClient;
using json::Json;

QString english(const QString &key) { return ui::AppText::value(ui::AppLanguage::english, key); }

class SupportChatDevServerTest : public DevServerPageFixture {
protected:
    ~SupportChatDevServerTest() override { page.reset(); }

    [[nodiscard]] SupportChatPageInputs inputs(std::optional<QString> accessToken) {
        SupportChatPageInputs in;
        in.client = client;
        in.accessToken = std::move(accessToken);
        in.t = english;
        in.credentialStore = store;
        in.flushDiagnostics = [this] { return flush(); };
        in.onUnreadChanged = [this](std::int64_t count) { unread.push_back(count); };
        return in;
    }
    SupportChatPage &open(SupportChatPageInputs in) {
        page = std::make_unique<SupportChatPage>(std::move(in), app::SupportChatPageServices{.clock = &pageClock,
                                                                                             .navigator = &navigator});
        settle();
        return *page;
    }
    void settle() {
        EXPECT_TRUE(spinUntil([this] { return !page->loading() && !page->sending() && !page->loadInFlight(); },
                              std::chrono::seconds(20)));
        spinUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    void reloadTick() {
        pageClock.advance(SupportChatPage::kReloadPeriod);
        settle();
    }
    void addFault(Json fault) { admin("/_dev/faults", std::move(fault), 201); }
    // The server's log lines of requests, in order ("POST /api/v1/support/conversation").
    [[nodiscard]] QStringList requestsLogged() {
        QStringList lines;
        static const QRegularExpression line(QStringLiteral("((?:GET|POST) /api/v1/[^ ]+) ->"));
        auto matches = line.globalMatch(server.log());
        while (matches.hasNext()) {
            lines << matches.next().captured(1);
        }
        return lines;
    }
    // Uploads the failed attempt's record, as the diagnostics flush does with its queue.
    QCoro::Task<void> flush() {
        if (pendingRecord) {
            auto upload = client->uploadConnectionResult(deviceToken, *pendingRecord);
            co_await upload;
            pendingRecord.reset();
        }
    }

    std::shared_ptr<ControlApiClient> client = serverClient();
    PluginSecureStore secure;
    std::shared_ptr<control::ControlCredentialStore> store =
        std::make_shared<control::ControlCredentialStore>(secure.store());
    ui::PageNavigator navigator;
    std::unique_ptr<SupportChatPage> page;
    std::vector<std::int64_t> unread;
    QString deviceToken;
    std::optional<Json> pendingRecord;
};

TEST_F(SupportChatDevServerTest, AGuestsPromptCreatesTheConversationAndTheReplyComesWithTheReloads) {
    auto &chat = open(inputs(std::nullopt));
    EXPECT_TRUE(requestsLogged().isEmpty()) << "nothing to load";
    chat.sendQuick(QStringLiteral("connection"));
    settle();
    ASSERT_TRUE(spinUntil([this] { return !requestsLogged().isEmpty(); }));
    EXPECT_EQ(requestsLogged().mid(0, 1), QStringList{"POST /api/v1/support/conversation"});
    const auto token = await(store->readSupportGuestToken());
    const auto id = await(store->readSupportGuestConversationId());
    ASSERT_TRUE(token && id);
    EXPECT_EQ(chat.messageList().size(), 1U);
    EXPECT_EQ(chat.statusLine(), english(QStringLiteral("support_ai_processing")));
    EXPECT_EQ(chat.assistantText(), english(QStringLiteral("support_ai_processing")));

    reloadTick();
    EXPECT_EQ(chat.messageList().size(), 1U) << "still processing at the first read";
    reloadTick();
    ASSERT_EQ(chat.messageList().size(), 2U);
    EXPECT_EQ(chat.messageList().back().role, QStringLiteral("assistant"));
    EXPECT_EQ(chat.statusLine(), english(QStringLiteral("support_subtitle")));
    EXPECT_FALSE(chat.assistantShown());
    EXPECT_TRUE(spinUntil([this] { return unread.back() == 0; }, std::chrono::seconds(10))) << "read while seen";

    // Closed and opened again: the stored records carry on the conversation.
    page.reset();
    auto &again = open(inputs(std::nullopt));
    EXPECT_EQ(again.conversationId(), id);
    EXPECT_EQ(again.messageList().size(), 2U);

    // A dropped read shows the error card over no messages only; Retry recovers.
    page.reset();
    addFault(Json{{"route", "/api/v1/support/conversation/{id}"}, {"kind", "drop"}, {"times", 1}});
    auto &third = open(inputs(std::nullopt));
    EXPECT_EQ(third.error(), english(QStringLiteral("support_network_error")));
    third.refresh();
    settle();
    EXPECT_TRUE(third.error().isEmpty());
    EXPECT_EQ(third.messageList().size(), 2U);
}

TEST_F(SupportChatDevServerTest, AMembersMessageNamingAFailedAttemptReachesTheServerAfterItsRecord) {
    const auto login = await(client->login(QString::fromLatin1(kMember), QString::fromLatin1(kMemberPassword)));
    control::ControlDeviceRegistration registration;
    registration.clientIdentifier = QStringLiteral("support-test-pc");
    registration.name = QStringLiteral("Test PC");
    registration.platform = QStringLiteral("windows");
    registration.systemVersion = QStringLiteral("Windows 11");
    registration.appVersion = QStringLiteral("1.5.3");
    deviceToken = await(client->registerDevice(login.accessToken, registration)).deviceToken;
    pendingRecord = Json{{"schemaVersion", 1}, {"attemptId", "attempt-support"}, {"nodeId", "node-fra-1"},
                         {"result", "failure"}, {"errorCode", "core_start_failed"}};

    auto in = inputs(login.accessToken);
    in.diagnosticId = QStringLiteral("attempt-support");
    auto &chat = open(in);
    chat.setComposerText(QStringLiteral("It does not connect"));
    chat.send();
    settle();
    // The server's log reaches the test a little after the answers.
    ASSERT_TRUE(spinUntil([this] { return !requestsLogged().filter(QStringLiteral("messages")).isEmpty(); }));
    const QStringList logged = requestsLogged();
    const auto upload = logged.indexOf(QStringLiteral("POST /api/v1/diagnostics/connection-results"));
    const auto post = logged.indexOf(QRegularExpression(QStringLiteral("POST /api/v1/support/.*messages")));
    ASSERT_GE(upload, 0);
    EXPECT_LT(upload, post) << "the record reaches the server first";
    EXPECT_FALSE(chat.diagnosticId());
    EXPECT_TRUE(chat.issueShown());

    // The unread count of the reply reaches the shell, then the read mark is posted while on top.
    reloadTick();
    reloadTick();
    EXPECT_NE(std::find(unread.begin(), unread.end(), 1), unread.end());
    EXPECT_TRUE(spinUntil([this] { return unread.back() == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(spinUntil(
        [this] { return !requestsLogged().filter(QRegularExpression(QStringLiteral("/read$"))).isEmpty(); }));

    // A server without the feedback route gets the answer as a message.
    addFault(Json{{"route", "/api/v1/support/conversation/{id}/issues/{issueId}/feedback"},
                  {"kind", "status"},
                  {"status", 404},
                  {"times", 1}});
    const std::size_t shown = chat.messageList().size();
    chat.feedback(true);
    ASSERT_TRUE(spinUntil([&] { return chat.messageList().size() > shown; }, std::chrono::seconds(20)));
    EXPECT_EQ(chat.messageList()[shown].body, english(QStringLiteral("support_feedback_yes")));
    EXPECT_EQ(chat.messageList()[shown].clientRequestId,
              QStringLiteral("feedback-%1-yes").arg(chat.snapshot()->issues.front().id));
}

TEST_F(SupportChatDevServerTest, HostileAnswersShowTheErrorCardAndARetriedPostIsStoredOnce) {
    const auto login = await(client->login(QString::fromLatin1(kMember), QString::fromLatin1(kMemberPassword)));
    auto &chat = open(inputs(login.accessToken));
    chat.setComposerText(QStringLiteral("first"));
    chat.send();
    settle();
    ASSERT_TRUE(chat.error().isEmpty());

    const std::pair<Json, const char *> faults[] = {
        {Json{{"kind", "drop"}}, "support_network_error"},
        {Json{{"kind", "malformed_json"}}, "support_failed"},
        {Json{{"kind", "status"}, {"status", 500}}, "support_failed"},
        {Json{{"kind", "oversized"}}, "support_failed"},
    };
    for (const auto &[fault, key] : faults) {
        SCOPED_TRACE(fault.dump());
        Json read = fault;
        read["route"] = "/api/v1/support/conversation/{id}";
        read["times"] = 1;
        addFault(read);
        const auto shown = chat.messageList();
        chat.refresh();
        settle();
        EXPECT_EQ(chat.error(), english(QString::fromLatin1(key)));
        EXPECT_EQ(chat.messageList(), shown) << "the shown conversation stays";
        chat.refresh();
        settle();
        EXPECT_TRUE(chat.error().isEmpty());
    }

    // The server stores a message whose answer is garbled; its retry is recognised by its request id.
    addFault(Json{{"route", "/api/v1/support/conversation/{id}/messages"}, {"kind", "malformed_json"}, {"times", 1}});
    // A new local id: the page's clock has stood still since the first message.
    pageClock.advance(std::chrono::milliseconds(1));
    chat.setComposerText(QStringLiteral("second"));
    chat.send();
    settle();
    const QString local = chat.messageList().back().id;
    ASSERT_TRUE(chat.messageList().back().isFailed());
    chat.retry(local);
    settle();
    const auto seconds = std::count_if(chat.messageList().begin(), chat.messageList().end(),
                                       [](const auto &m) { return m.body == QLatin1String("second"); });
    EXPECT_EQ(seconds, 1);
    EXPECT_TRUE(chat.error().isEmpty());
}

} // namespace
} // namespace tarvo::testing
