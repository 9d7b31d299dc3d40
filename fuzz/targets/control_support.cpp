// The control server's support conversation: its reader takes every shape and never refuses.

#include "control_reply.hpp"
#include "qt_application.hpp"

#include "domain/control/support_models.hpp"

using namespace tarvo::control;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tarvo::fuzz::ensureQtApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto reply = tarvo::fuzz::controlReply(data, size);
    if (!reply) {
        return 0;
    }
    const auto now = tarvo::Instant::fromMilliseconds(1'767'225'600'000);
    const SupportConversationSnapshot snapshot = SupportConversationSnapshot::fromJson(*reply, now);
    for (const SupportMessage &message : snapshot.messages) {
        (void)message.isDelayed(now);
        (void)message.normalizedStatus();
    }
    for (const SupportIssue &issue : snapshot.issues) {
        (void)issue.isResolved();
    }
    return 0;
}
