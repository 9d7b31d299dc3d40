#pragma once

#include "features/support/support_chat_texts.hpp"

#include "services/control/control_api_client.hpp"
#include "services/control/control_credential_store.hpp"
#include "domain/control/support_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::app {

// What the opener hands the support chat, fixed for the page's life.
struct SupportChatPageInputs {
    // The client of every call: the session's, or for a guest the application's own.
    std::shared_ptr<control::ControlApiClient> client;
    // The session's access token; none or blank: the page works for a guest.
    std::optional<QString> accessToken;
    SupportTextLookup t;
    // The id of a diagnostic record to attach to the next message (a failed connection attempt).
    std::optional<QString> diagnosticId;
    // The opener's cached conversation, shown until the first load returns.
    std::optional<control::SupportConversationSnapshot> initialSnapshot;
    // Keeps a guest's token and conversation id.
    std::shared_ptr<const control::ControlCredentialStore> credentialStore;
    // Uploads the pending diagnostic records; never fails.
    std::function<QCoro::Task<void>()> flushDiagnostics;
    // Told the conversation's unread count after each applied snapshot, and 0 once it is read.
    std::function<void(std::int64_t)> onUnreadChanged;
};

} // namespace tarvo::app
