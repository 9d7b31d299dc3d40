#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>

#include <cstdint>
#include <optional>

// The signed-in account and its trial allowance, the trial offer of registration and the sign-in
// result, as the control server returns them.
namespace tarvo::control {

using json::Json;

// Traffic allowance of a trial account. Exists only with a positive limit; used bytes are clamped
// to 0..limit.
struct RegistrationTrial {
    std::int64_t limitBytes = 0;
    std::int64_t usedBytes = 0;

    // Any JSON value; anything unexpected gives none, never a failure.
    [[nodiscard]] static std::optional<RegistrationTrial> fromJson(const Json &value);
    [[nodiscard]] Json toJson() const;
    bool operator==(const RegistrationTrial &) const = default;
};

// The trial that registration grants; offered only when the server says it is available.
struct RegistrationTrialOffer {
    std::int64_t hours = 0;
    std::int64_t limitBytes = 0;

    // Never fails: anything unexpected gives none.
    [[nodiscard]] static std::optional<RegistrationTrialOffer> fromJson(const Json &object);
    bool operator==(const RegistrationTrialOffer &) const = default;
};

struct ControlUser {
    QString id;
    QString username;
    QString status;
    std::int64_t deviceLimit = 4;
    bool isSpecial = false;
    std::optional<Instant> allowedUntil; // end of the paid membership
    std::optional<RegistrationTrial> trial;

    [[nodiscard]] static ControlUser fromJson(const Json &object);
    // The stored form; reading it back gives an equal account.
    [[nodiscard]] Json toJson() const;
    // What the account screen shows: active, membership not ended, trial bytes left. Whether a
    // connection may start is the lease's decision, not this one.
    [[nodiscard]] bool canConnect(Instant now) const;
    bool operator==(const ControlUser &) const = default;
};

struct ControlLoginResult {
    QString accessToken;
    ControlUser user;

    // The reply's "expiresAt" must be a date text; it is not kept.
    [[nodiscard]] static ControlLoginResult fromJson(const Json &object);
};

} // namespace tarvo::control
