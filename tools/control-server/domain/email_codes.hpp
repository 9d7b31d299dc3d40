#pragma once

#include "domain/demo_context.hpp"
#include "http/route_table.hpp"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::devserver {

// The e-mail codes of registration and password reset, and a mailbox in place of real mail: every
// code "sent" lands there, where a test or a person reads it as a user reads mail. The admin
// routes script how the next code to an address is delivered, expire an address's codes and list
// its mail. Code requests are limited per address.
class EmailCodes {
public:
    explicit EmailCodes(const DemoContext &context) : _context(context) {}
    // GET "/_dev/mail?to=ADDRESS", POST "/_dev/delivery" and POST "/_dev/mail/expire".
    void addRoutes(RouteTable &routes);

    // Counts a code request for the address; an ApiError 429 once it asked too often.
    void countRequest(const std::string &email);
    // Sends a new code for `purpose` ("register" or "reset") to the address.
    void send(const std::string &email, const std::string &purpose);
    // A delivery status token for the last code sent to the address, when its delivery is tracked;
    // an address that got no code still gets one, so the answer tells nothing.
    [[nodiscard]] std::optional<std::string> statusToken(const std::string &email);
    // The status of a token's delivery at this poll; "unknown" for a token it never gave.
    [[nodiscard]] std::string pollStatus(const std::string &statusToken);
    // Uses up the address's code; an ApiError "email_code_invalid" unless it is the latest code for
    // `purpose` and has not expired.
    void take(const std::string &email, const std::string &purpose, const std::string &code);

private:
    struct Mail {
        std::string code;
        std::string purpose;
        Instant sentAt;
        bool expired = false;
    };
    // How the next code to an address is delivered: the statuses its polls answer (the last one
    // repeating), or none at all when the code has no status token.
    struct DeliveryScript {
        std::vector<std::string> statuses;
        bool tracked = true;
    };
    struct Delivery {
        std::vector<std::string> statuses;
        std::size_t polls = 0;
    };

    [[nodiscard]] ApiReply mailbox(const ApiRequest &request) const;
    [[nodiscard]] ApiReply scriptDelivery(const ApiRequest &request);
    [[nodiscard]] ApiReply expire(const ApiRequest &request);

    const DemoContext &_context;
    std::map<std::string, std::deque<Mail>> _mail;            // by lower-case address, newest first
    std::map<std::string, DeliveryScript> _scripts;           // by lower-case address, for the next code
    std::map<std::string, std::deque<Instant>> _requests;     // by lower-case address, newest last
    std::map<std::string, Delivery> _deliveries;              // by status token
};

} // namespace tarvo::devserver
