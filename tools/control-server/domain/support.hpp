#pragma once

#include "domain/diagnostics.hpp"

#include <deque>
#include <string>
#include <vector>

namespace tarvo::devserver {

// Support conversations of signed-in users (by access token) and guests (by guest token). Every
// message gets an automatic reply, which appears at the second read of the conversation after the
// message (the assistant reports "processing" until then); a message that names a diagnostic report attaches the report
// and opens an issue that the user can mark resolved or keep tracking.
class Support {
public:
    Support(const DemoContext &context, Accounts &accounts, const Diagnostics &diagnostics, const Json &seed);
    void addRoutes(RouteTable &routes);

    // The conversations as a state to keep across runs, and the restore that replaces them with a
    // kept state (a malformed one throws and changes nothing).
    [[nodiscard]] Json saveState() const;
    void restoreState(const Json &state);

private:
    // An automatic reply that appears once the conversation has been read `readsLeft` more times.
    struct PendingReply {
        Json message;
        int readsLeft = 2;
    };
    struct Conversation {
        std::string id;
        std::string accountId;  // empty for a guest's conversation
        std::string guestToken; // empty for a user's conversation
        Json messages = Json::array();
        Json issues = Json::array();
        Json diagnostics = Json::array();
        std::vector<PendingReply> pendingReplies;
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
    // A read of the conversation: delivers the replies that fall due, then answers the snapshot.
    [[nodiscard]] ApiReply read(Conversation &conversation);
    [[nodiscard]] ApiReply post(Conversation &conversation, const ApiRequest &request);
    [[nodiscard]] ApiReply feedback(const ApiRequest &request);

    const DemoContext &_context;
    Accounts &_accounts;
    const Diagnostics &_diagnostics;
    std::string _autoReply;
    std::deque<Conversation> _conversations;
};

} // namespace tarvo::devserver
