/*
 * Joins a server snapshot with the chat's local messages by request id and orders the result by
 * creation time.
 */
#include "features/support/support_message_merge.hpp"

#include <QSet>

#include <algorithm>

namespace tarvo::app {

std::vector<control::SupportMessage> mergeSupportMessages(const std::vector<control::SupportMessage> &server,
                                                          const std::vector<control::SupportMessage> &shown) {
    std::vector<control::SupportMessage> merged = server;
    QSet<QString> echoed;
    for (const auto &message : server) {
        if (message.clientRequestId) {
            echoed.insert(*message.clientRequestId);
        }
    }
    for (const auto &message : shown) {
        // Shown messages that are not local are left out, so the snapshot decides which server
        // messages remain. With r1 echoed, a local r1 is dropped and a local r2 kept, as is a
        // local message without a request id.
        if (message.isLocal && !(message.clientRequestId && echoed.contains(*message.clientRequestId))) {
            merged.push_back(message);
        }
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const control::SupportMessage &a, const control::SupportMessage &b) {
                         return a.createdAt < b.createdAt;
                     });
    return merged;
}

} // namespace tarvo::app
