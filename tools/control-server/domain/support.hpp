#pragma once

#include "domain/diagnostics.hpp"

#include <deque>
#include <string>

namespace tarvo::devserver {

// Support conversations of signed-in users (by access token) and guests (by guest token). Every
// message gets an automatic reply; a message that names a diagnostic report attaches the report
// and opens an issue that the user can mark resolved or keep tracking.
class Support {
public:
    Support(const DemoContext &context, Accounts &accounts, const Diagnostics &diagnostics, const Json &seed);
    void addRoutes(RouteTable &routes);

private:
    struct Conversation {
        std::string id;
        std::string accountId;  // empty for a guest's conversation
        std::string guestToken; // empty for a user's conversation
        Json messages = Json::array();
        Json issues = Json::array();
        Json diagnostics = Json::array();
        std::int64_t unreadCount = 0;
        Instant updatedAt;
    };
    // Who asks: an account, or a guest with its token (empty when the guest has none yet).
    struct Caller {
        const Account *account = nullptr;
        std::string guestToken;
    };

    [[nodiscard]] Caller caller(const ApiRequest &request);
    [[nodiscard]] Conversation *current(const Caller &caller);
    [[nodiscard]] Conversation &currentOrNew(const Caller &caller);
    [[nodiscard]] Conversation &named(const ApiRequest &request);
    [[nodiscard]] ApiReply snapshot(const Conversation &conversation) const;
    [[nodiscard]] ApiReply post(Conversation &conversation, const ApiRequest &request);
    [[nodiscard]] ApiReply feedback(const ApiRequest &request);

    const DemoContext &_context;
    Accounts &_accounts;
    const Diagnostics &_diagnostics;
    std::string _autoReply;
    std::deque<Conversation> _conversations;
};

} // namespace tarvo::devserver
