#pragma once

#include "features/support/support_chat_page.hpp"

#include "control_test_support.hpp"
#include "plugin_secure_store.hpp"
#include "base/async/future.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_text.hpp"
#include "ui/page_navigator.hpp"

#include <QPointer>
#include <QSignalSpy>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {

using app::SupportChatPage;
using app::SupportChatPageInputs;
using app::SupportChatPageServices;
using json::Json;

inline QString english(const QString &key) { return ui::AppText::value(ui::AppLanguage::english, key); }

// Server JSON of the support calls.
struct MessageJson {
    const char *id = "m";
    const char *role = "assistant";
    const char *body = "Hello";
    const char *createdAt = "2026-01-01T00:00:10Z";
    const char *clientRequestId = nullptr;
    const char *status = "completed";
};

inline Json messageJson(const MessageJson &m) {
    Json object{{"id", m.id}, {"role", m.role}, {"body", m.body}, {"status", m.status}, {"createdAt", m.createdAt}};
    if (m.clientRequestId != nullptr) {
        object["clientRequestId"] = m.clientRequestId;
    }
    return object;
}

struct ConversationJson {
    const char *id = "conv-1";
    const char *guestToken = nullptr;
    std::vector<MessageJson> messages{};
    std::int64_t unreadCount = 0;
    const char *aiState = "ready";
    Json issues = Json::array();
    Json diagnostics = Json::array();
};

inline Json conversationJson(const ConversationJson &c) {
    Json state{{"status", "open"}, {"unreadCount", c.unreadCount}, {"aiState", c.aiState}};
    if (c.id != nullptr) {
        state["id"] = c.id;
    }
    Json messages = Json::array();
    for (const auto &m : c.messages) {
        messages.push_back(messageJson(m));
    }
    Json reply{{"conversation", state}, {"messages", messages}, {"issues", c.issues}, {"diagnostics", c.diagnostics}};
    if (c.guestToken != nullptr) {
        reply["guestToken"] = c.guestToken;
    }
    return reply;
}

inline ScriptedReply conversationReply(const ConversationJson &c) {
    return ScriptedReply::json(200, QByteArray::fromStdString(conversationJson(c).dump()));
}

inline ScriptedReply emptyReply() { return ScriptedReply::json(200, "{}"); }

inline ScriptedReply errorReply(int status, const char *code) {
    return ScriptedReply::json(
        status, QByteArray::fromStdString(Json{{"error", {{"code", code}, {"message", "refused"}}}}.dump()));
}

inline ScriptedReply droppedReply() {
    return ScriptedReply::failingOpen(http::HttpException(http::HttpFailureKind::connectionReset, QStringLiteral("reset")));
}

// The chat over a control client with scripted exchanges, a real secure store on a temporary
// folder, a recorded diagnostics flush and unread counts, and the fake clock.
class SupportChatFixture : public ControlClientTest {
protected:
    ~SupportChatFixture() override { owned.reset(); }

    [[nodiscard]] SupportChatPageInputs inputs(std::optional<QString> accessToken) {
        SupportChatPageInputs in;
        in.client = client;
        in.accessToken = std::move(accessToken);
        in.t = [](const QString &key) { return english(key); };
        in.credentialStore = store;
        in.flushDiagnostics = [this]() -> QCoro::Task<void> {
            flushedAfterRequests.push_back(transport->log().requests.size());
            if (heldFlush) {
                auto flushing = heldFlush->future();
                co_await flushing;
            }
        };
        in.onUnreadChanged = [this](std::int64_t count) { unread.push_back(count); };
        return in;
    }
    [[nodiscard]] SupportChatPageInputs guest() { return inputs(std::nullopt); }
    [[nodiscard]] SupportChatPageInputs member() { return inputs(QStringLiteral("access-1")); }

    [[nodiscard]] virtual SupportChatPageServices services() {
        return {.clock = clock.get(),
                .navigator = &navigator,
                .lifecycle = lifecycle,
                .notices = nullptr,
                .language = nullptr,
                .telegramButton = nullptr,
                .zone = QTimeZone(3 * 3600)};
    }

    // Opens the page and waits until its first load has ended.
    SupportChatPage &open(SupportChatPageInputs in) {
        owned = std::make_unique<SupportChatPage>(std::move(in), services());
        page = owned.get();
        settle();
        return *page;
    }
    // Closes the page as the navigator does, by deleting its controller.
    void close() { owned.reset(); }
    // Hands the page to the navigator, which owns it from now on.
    void pushOnNavigator() { (void)navigator.push(owned.release(), ui::viewOf(page)); }

    // Waits until nothing of the page runs: no load, no send, no exchange left open.
    void settle() {
        EXPECT_TRUE(spinUntil([this] {
            return !page || (!page->loading() && !page->sending() && !page->loadInFlight() &&
                             transport->log().replies.empty());
        })) << "the page stays busy";
        // The last answer's remaining steps (a read mark, the guest's records).
        spinUntil([] { return false; }, std::chrono::milliseconds(30));
    }

    // The fake clock's next reload tick, and the load it starts.
    void reloadTick() {
        clock->advance(SupportChatPage::kReloadPeriod);
        settle();
    }

    void typeAndSend(const QString &text) {
        page->setComposerText(text);
        page->send();
        settle();
    }

    [[nodiscard]] std::vector<QByteArray> requestLines() const {
        std::vector<QByteArray> lines;
        for (const auto &request : transport->log().requests) {
            lines.push_back(request.method + ' ' + request.url.path().toUtf8());
        }
        return lines;
    }
    [[nodiscard]] static std::optional<QByteArray> header(const http::HttpRequest &request, const char *name) {
        for (const auto &[key, value] : request.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }
    [[nodiscard]] Json bodyOf(std::size_t index) const {
        const auto &body = transport->log().requests.at(index).body;
        return body ? Json::parse(body->toStdString()) : Json();
    }
    [[nodiscard]] std::vector<QString> shownIds() const {
        std::vector<QString> ids;
        for (const auto &m : page->messageList()) {
            ids.push_back(m.id);
        }
        return ids;
    }
    [[nodiscard]] std::optional<QString> stored(const char *which) {
        return QString::fromLatin1(which) == QLatin1String("token") ? await(store->readSupportGuestToken())
                                                                   : await(store->readSupportGuestConversationId());
    }

    std::shared_ptr<control::ControlApiClient> client = makeClient();
    PluginSecureStore secure;
    std::shared_ptr<control::ControlCredentialStore> store =
        std::make_shared<control::ControlCredentialStore>(secure.store());
    ui::PageNavigator navigator;
    const ui::AppLifecycle *lifecycle = nullptr;
    std::unique_ptr<SupportChatPage> owned;
    QPointer<SupportChatPage> page;
    std::vector<std::int64_t> unread;
    std::vector<std::size_t> flushedAfterRequests; // requests made before each flush
    std::optional<async::Promise<void>> heldFlush;   // set: each flush ends once it is completed
};

} // namespace tarvo::testing
