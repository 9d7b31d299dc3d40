/*
 * Builds a notification centre whose surroundings a test controls: what the shell's operations
 * answer, and when. `inputs` wires the page's callbacks to the fixture, so a refresh or
 * mark-all-read runs `answer`, which picks a scripted inbox by call number, while a single read
 * mark goes through the client to the scripted transport. A test fills the scripts, opens the
 * page, acts on it and calls `settle` before it checks rows or counters. `holdRefresh` has to come
 * before the call it is meant to hold.
 */
#pragma once

#include "features/notifications/notification_center_page.hpp"
#include "features/notifications/notification_detail_page.hpp"

#include "base/async/future.hpp"
#include "control_test_support.hpp"
#include "ui/page_navigator.hpp"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {

using app::NotificationCenterPage;
using app::NotificationCenterPageInputs;
using app::NotificationDetailPage;
using app::NotificationPageServices;
using control::ControlNotification;
using control::ControlNotificationInbox;

// A notification published `minutesAgo` before the fake clock's start.
inline ControlNotification notice(const char *id, bool read = false, const char *kind = "service",
                                  const char *action = "none", std::int64_t minutesAgo = 30) {
    ControlNotification n;
    n.id = QString::fromLatin1(id);
    n.kind = QString::fromLatin1(kind);
    n.action = QString::fromLatin1(action);
    n.titleEn = QStringLiteral("Title ") + n.id;
    n.bodyEn = QStringLiteral("Body ") + n.id;
    // The base is 2026-01-01 00:00 UTC, so the default 30 minutes give 23:30 on the day before, or
    // 02:30 on 1 January in the fixture's UTC+3 zone.
    n.publishedAt = Instant::fromMilliseconds(1'767'225'600'000) - std::chrono::minutes(minutesAgo);
    if (read) {
        n.readAt = n.publishedAt;
    }
    return n;
}

inline ControlNotificationInbox inboxOf(std::vector<ControlNotification> messages, std::int64_t unread) {
    return {std::move(messages), unread};
}

// The centre over a control client with scripted exchanges (the single read mark) and the shell's
// operations played by the test: each refresh and mark-all-read answers the next scripted inbox,
// or fails; calls are counted, local read marks and actions recorded.
class NotificationCenterFixture : public ControlClientTest {
protected:
    // A held answer is let go and the pages are closed while the members their callbacks use still
    // exist.
    ~NotificationCenterFixture() override {
        releaseRefresh();
        navigator.closeAllAboveFirst();
    }

    [[nodiscard]] NotificationCenterPageInputs inputs(ControlNotificationInbox inbox,
                                                      std::optional<ControlNotification> initial = std::nullopt) {
        NotificationCenterPageInputs in;
        in.session.client = client;
        in.session.accessToken = QStringLiteral("access-1");
        in.languageName = QStringLiteral("english");
        in.inbox = std::move(inbox);
        // The count rises when the call is made, not when it is answered, so a held call is
        // counted already and keeps its place in the script.
        in.onRefresh = [this] { return answer(refreshes, ++refreshCalls); };
        in.onMarkAllRead = [this] { return answer(markAllAnswers, ++markAllCalls); };
        in.onMarkRead = [this](QString id) { markedRead.push_back(std::move(id)); };
        in.onAction = [this](ControlNotification n) { actions.push_back(n.action); };
        in.initialMessage = std::move(initial);
        return in;
    }

    [[nodiscard]] virtual NotificationPageServices services() {
        return {.clock = clock.get(), .navigator = &navigator, .zone = QTimeZone(3 * 3600), .supportsUpdates = true};
    }

    // Pushes the centre, as the shell does, and lets its first load end.
    NotificationCenterPage &open(NotificationCenterPageInputs in) {
        centre = new NotificationCenterPage(std::move(in), services());
        (void)navigator.push(centre, ui::viewOf(centre));
        settle();
        return *centre;
    }
    void settle() {
        // A closed centre counts as settled. Replies still queued do not, so a scripted reply that
        // no request takes makes this wait run out and fail the test.
        EXPECT_TRUE(spinUntil([this] { return !centre || (!centre->loading() && transport->log().replies.empty()); }));
        // The condition is never true: this just turns the event loop for 20 ms more, for work
        // that follows the last reply.
        spinUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    [[nodiscard]] NotificationDetailPage *detail() const {
        // Null when the top page is of another type, which is how tests see that no detail opened.
        return qobject_cast<NotificationDetailPage *>(navigator.top());
    }
    [[nodiscard]] std::vector<QString> rowIds() const {
        std::vector<QString> ids;
        for (const auto &row : centre->rows()->rows()) {
            ids.push_back(row.id);
        }
        return ids;
    }
    [[nodiscard]] std::vector<bool> rowsUnread() const {
        std::vector<bool> unread;
        for (const auto &row : centre->rows()->rows()) {
            unread.push_back(row.unread);
        }
        return unread;
    }
    // Holds the shell's operations until `releaseRefresh`.
    void holdRefresh() { refreshGate = std::make_shared<async::Promise<void>>(); }
    void releaseRefresh() {
        if (refreshGate) {
            // Once the gate is reset, later calls go straight to their scripted answer.
            refreshGate->complete();
            refreshGate.reset();
        }
    }

    std::shared_ptr<control::ControlApiClient> client = makeClient();
    ui::PageNavigator navigator;
    QPointer<NotificationCenterPage> centre;
    // The answers of the shell's operations in turn; none: the operation fails.
    std::vector<std::optional<ControlNotificationInbox>> refreshes;
    std::vector<std::optional<ControlNotificationInbox>> markAllAnswers;
    // Also the position in `refreshes`: a test that replaces that script sets this back to 0, or
    // the next call skips the new answers.
    int refreshCalls = 0;
    int markAllCalls = 0;
    std::vector<QString> markedRead;
    std::vector<QString> actions;
    std::shared_ptr<async::Promise<void>> refreshGate;

private:
    QCoro::Task<ControlNotificationInbox> answer(std::vector<std::optional<ControlNotificationInbox>> &answers,
                                                 int call) {
        if (refreshGate) {
            auto gate = refreshGate->future();
            co_await gate;
        }
        // Call 1 reads index 0. With one answer scripted, call 2 gets index 1, past the end, and
        // fails like an explicit nullopt. The lookup follows the gate, so failures are held too.
        const std::size_t index = static_cast<std::size_t>(call - 1);
        if (index >= answers.size() || !answers[index]) {
            throw ControlApiException::networkError();
        }
        co_return *answers[index];
    }
};

} // namespace tarvo::testing
