// The control server's support conversation: its reader takes odd values, and refuses a reply that
// is no conversation only with one of the application's errors.

#include "control_reply.hpp"

#include "domain/control/support_models.hpp"

using namespace tarvo::control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tarvo::fuzz::readControlReply(data, size, [](const tarvo::json::Json &reply) {
        tarvo::fuzz::readRefusingOnlyWithAppErrors([&] {
            const auto now = tarvo::Instant::fromMilliseconds(1'767'225'600'000);
            const SupportConversationSnapshot snapshot = SupportConversationSnapshot::fromJson(reply, now);
            for (const SupportMessage &message : snapshot.messages) {
                (void)message.isDelayed(now);
                (void)message.normalizedStatus();
            }
            for (const SupportIssue &issue : snapshot.issues) {
                (void)issue.isResolved();
            }
        });
    });
}
