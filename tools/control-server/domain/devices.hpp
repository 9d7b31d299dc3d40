#pragma once

#include "domain/accounts.hpp"

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace tarvo::devserver {

struct Device {
    std::string id;
    std::string accountId;
    std::string clientIdentifier;
    std::string name;
    std::string platform;
    std::string model;
    std::string systemVersion;
    std::string appVersion;
    std::optional<Instant> lastSeenAt;
    bool revoked = false;
    bool removed = false;

    [[nodiscard]] Json toJson() const;
    // "device_revoked" or "device_removed" while the device may not act, else none.
    [[nodiscard]] std::optional<std::string> refusal() const;
};

// The accounts' devices and their device tokens: registration within the account's device
// limit, binding a stored device token to a session, listing and removal.
class Devices {
public:
    Devices(const DemoContext &context, Accounts &accounts);
    void addRoutes(RouteTable &routes);

    // The device of the request's device token (revoked and removed ones included); otherwise
    // an ApiError 401.
    [[nodiscard]] Device &authenticate(const ApiRequest &request);
    // Revokes the device that a request names: by its device token as the bearer token or as
    // the body's "deviceToken", or every device of the account of its access token.
    void revokeNamedBy(const ApiRequest &request);

    // The devices and their tokens as a state to keep across runs, and the restore that replaces
    // them with a kept state (a malformed one throws and changes nothing).
    [[nodiscard]] Json saveState() const;
    void restoreState(const Json &state);

private:
    [[nodiscard]] ApiReply registerDevice(const ApiRequest &request);
    [[nodiscard]] ApiReply bindSession(const ApiRequest &request);
    [[nodiscard]] ApiReply list(const ApiRequest &request);
    [[nodiscard]] ApiReply remove(const ApiRequest &request);
    [[nodiscard]] Device *byToken(const std::string &token);
    [[nodiscard]] std::string issueToken(const Device &device);

    const DemoContext &_context;
    Accounts &_accounts;
    std::deque<Device> _devices;
    std::map<std::string, std::string> _tokens; // device token -> device id
};

} // namespace tarvo::devserver
