#pragma once

#include "domain/accounts.hpp"

#include <map>
#include <string>

namespace tarvo::devserver {

// Each account's notification inbox with its read marks, seeded from the account's entry. The admin
// route "/_dev/notifications" publishes one more, newest first.
class Notifications {
public:
    Notifications(const DemoContext &context, Accounts &accounts);
    void addRoutes(RouteTable &routes);

    // The inboxes with their read marks as a state to keep across runs, and the restore that
    // replaces them with a kept state (a malformed one throws and changes nothing).
    [[nodiscard]] Json saveState() const;
    void restoreState(const Json &state);

private:
    [[nodiscard]] ApiReply inbox(const Account &account);
    [[nodiscard]] Json &messagesOf(const Account &account);
    [[nodiscard]] ApiReply publish(const ApiRequest &request);

    const DemoContext &_context;
    Accounts &_accounts;
    std::map<std::string, Json> _messages; // account id -> list of notifications
};

} // namespace tarvo::devserver
