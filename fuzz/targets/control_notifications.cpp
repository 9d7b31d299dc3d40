// The control server's notification inbox: the reader refuses only with format errors, and an
// inbox read back from its cached form, before and after marking it read, is the same inbox.

#include "control_reply.hpp"

#include "domain/control/notification_models.hpp"

using namespace tarvo::control;
using tarvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tarvo::fuzz::readControlReply(data, size, [](const tarvo::json::Json &reply) {
        tarvo::fuzz::readRefusingOnlyWithAppErrors([&] {
            const ControlNotificationInbox inbox = ControlNotificationInbox::fromJson(reply);
            tarvo::fuzz::checkStoredFormReadsBack(inbox, "an inbox reads back from its cached form");
            const auto now = tarvo::Instant::fromMilliseconds(1'767'225'600'000);
            const ControlNotificationInbox read = inbox.markAllRead(now);
            tarvo::fuzz::checkStoredFormReadsBack(read, "a read inbox reads back from its cached form");
            for (const ControlNotification &message : read.messages) {
                check(message.readAt.has_value(), "marking all read leaves no message unread");
            }
            for (const ControlNotification &message : inbox.messages) {
                (void)message.titleFor(QStringLiteral("ru"));
                (void)message.bodyFor(QStringLiteral("chinese"));
                (void)inbox.markRead(message.id, now);
            }
        });
    });
}
