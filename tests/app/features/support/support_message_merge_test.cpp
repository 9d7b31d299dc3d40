// The merge of a conversation snapshot with the chat's shown messages: local copies stay until the
// server echoes their request id, the rest is replaced, and equal times keep the server first.
#include "features/support/support_message_merge.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarvo::app {
namespace {

using control::SupportMessage;

const Instant kT = Instant::fromMilliseconds(1'767'225'600'000);

// A server message ("s…") or a local copy ("l…") at `kT + seconds`, with its request id.
SupportMessage message(const char *id, int seconds, const char *requestId = nullptr) {
    SupportMessage m;
    m.id = QString::fromLatin1(id);
    m.createdAt = kT + std::chrono::seconds(seconds);
    if (requestId != nullptr) {
        m.clientRequestId = QString::fromLatin1(requestId);
    }
    m.isLocal = id[0] == 'l';
    return m;
}

TEST(SupportMessageMergeTest, LocalCopiesStayUntilEchoedAndServerMessagesComeFirstAtEqualTimes) {
    struct Case {
        const char *name;
        std::vector<SupportMessage> server;
        std::vector<SupportMessage> shown;
        std::vector<const char *> merged;
    };
    const Case cases[] = {
        {"a local copy at the time of a server message", {message("s1", 5)}, {message("l1", 5, "l1")}, {"s1", "l1"}},
        {"server messages of equal times keep the server's order",
         {message("s2", 5), message("s1", 5), message("s0", 1)},
         {},
         {"s0", "s2", "s1"}},
        {"the echo replaces its copy", {message("s1", 9, "l1")}, {message("l1", 5, "l1")}, {"s1"}},
        {"two echoes of one request id both stay",
         {message("s1", 6, "l1"), message("s2", 7, "l1")},
         {message("l1", 5, "l1")},
         {"s1", "s2"}},
        {"server messages without request ids echo nothing",
         {message("s1", 6)},
         {message("l1", 5, "l1"), message("l2", 7)},
         {"l1", "s1", "l2"}},
        {"shown server messages the snapshot lacks go", {message("s2", 6)}, {message("s1", 5), message("l1", 7, "l1")},
         {"s2", "l1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QString> ids;
        for (const auto &m : mergeSupportMessages(c.server, c.shown)) {
            ids.push_back(m.id);
        }
        std::vector<QString> expected;
        for (const char *id : c.merged) {
            expected.push_back(QString::fromLatin1(id));
        }
        EXPECT_EQ(ids, expected);
    }
}

} // namespace
} // namespace tarvo::app
