#pragma once

#include "domain/demo_context.hpp"
#include "domain/email_codes.hpp"
#include "http/route_table.hpp"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::devserver {

struct Account {
    struct Trial {
        std::int64_t limitBytes = 0;
        std::int64_t usedBytes = 0;
    };

    std::string id;
    std::string username;
    std::string password;
    std::string email;
    std::string status;
    std::int64_t deviceLimit = 4;
    bool isSpecial = false;
    std::optional<Instant> allowedUntil;
    std::optional<Trial> trial;
    Json seed; // the account's seed entry: devices and notifications are read from it

    [[nodiscard]] Json toJson() const;
};

// Accounts, access tokens and e-mail codes: sign-in, registration, password reset, the trial
// offer, "me" and sign-out. E-mail codes are not mailed: they land in the dev mailbox and the
// server's log. POST "/_dev/trial-offer" changes the offer.
class Accounts {
public:
    Accounts(const DemoContext &context, const Json &seed);
    void addRoutes(RouteTable &routes);

    // The account of the request's access token; otherwise an ApiError 401.
    [[nodiscard]] Account &authenticate(const ApiRequest &request);
    // The account of an access token given as the bearer token, if any.
    [[nodiscard]] Account *fromAccessToken(const ApiRequest &request);
    [[nodiscard]] Account *byId(const std::string &id);
    [[nodiscard]] const std::deque<Account> &all() const { return _accounts; }

    // Why the account may not connect now ("account_unpaid", "account_expired", ...), or "".
    [[nodiscard]] std::string denialReason(const Account &account) const;
    // Adds paid days to the membership (from now, or from its end when that lies ahead).
    void extendMembership(Account &account, std::int64_t days);

    // The accounts and their sessions as a state to keep across runs, and the restore that
    // replaces them with a kept state (a malformed one throws and changes nothing).
    [[nodiscard]] Json saveState() const;
    void restoreState(const Json &state);

private:
    struct Session {
        std::string accountId;
        Instant expiresAt;
    };

    [[nodiscard]] ApiReply login(const ApiRequest &request);
    [[nodiscard]] ApiReply registerAccount(const ApiRequest &request);
    [[nodiscard]] ApiReply resetPassword(const ApiRequest &request);
    [[nodiscard]] ApiReply sendEmailCode(const ApiRequest &request, const std::string &purpose);
    [[nodiscard]] ApiReply emailCodeStatus(const ApiRequest &request);
    [[nodiscard]] ApiReply trialOffer() const;
    [[nodiscard]] ApiReply setTrialOffer(const ApiRequest &request);
    [[nodiscard]] Account *byUsername(const std::string &username);

    const DemoContext &_context;
    std::deque<Account> _accounts;
    Json _trialOffer;
    std::int64_t _registeredDeviceLimit;
    std::map<std::string, Session> _sessions; // by access token
    EmailCodes _emailCodes;
};

} // namespace tarvo::devserver
