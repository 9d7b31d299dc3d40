/*
 * Turns account, trial and sign-in JSON into values, writes the account back out, and judges
 * whether the account looks usable at a given time. A login reply is read through the user reader,
 * which in turn uses the trial reader. The trial readers answer unusable data with none, so a
 * malformed trial does not stop the account around it from being read.
 */
#include "domain/control/account_models.hpp"

#include "base/time/iso8601.hpp"

#include <algorithm>

namespace tarvo::control {

std::optional<RegistrationTrial> RegistrationTrial::fromJson(const Json &value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto limit = json::integerIf(value, "limitBytes");
    const auto used = json::integerIf(value, "usedBytes");
    if (!limit || *limit <= 0 || !used || *used < 0) {
        return std::nullopt;
    }
    // Clamping keeps the remainder from going negative: a limit of 1000 with 1200 used is kept as
    // 1000 used, which leaves 0.
    return RegistrationTrial{*limit, std::min(*used, *limit)};
}

Json RegistrationTrial::toJson() const {
    Json object = Json::object();
    object["limitBytes"] = limitBytes;
    object["usedBytes"] = usedBytes;
    return object;
}

std::optional<RegistrationTrialOffer> RegistrationTrialOffer::fromJson(const Json &object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    // "enabled" is the older name of the flag and counts only when "available" is not given.
    const auto available = object.find("available");
    // A null "available" counts as not given. Any other value, even of the wrong type, keeps
    // "enabled" from being consulted.
    const bool hasAvailable = available != object.end() && !available->is_null();
    const auto flag = hasAvailable ? json::boolIf(object, "available") : json::boolIf(object, "enabled");
    const auto hours = json::integerIf(object, "hours");
    const auto limit = json::integerIf(object, "limitBytes");
    // The flag is an optional, so comparing it with true rejects a missing flag as well as false.
    if (flag != true || !hours || *hours <= 0 || !limit || *limit <= 0) {
        return std::nullopt;
    }
    return RegistrationTrialOffer{*hours, *limit};
}

ControlUser ControlUser::fromJson(const Json &object) {
    json::requireObjectValue(object, "user");
    ControlUser user;
    user.id = json::requireText(object, "id");
    user.username = json::requireText(object, "username");
    user.status = json::requireText(object, "status");
    user.deviceLimit = json::integerOr(object, "deviceLimit", 4);
    user.isSpecial = json::boolIf(object, "isSpecial") == true;
    user.allowedUntil = json::optionalDate(object, "allowedUntil");
    if (const auto trial = object.find("trial"); trial != object.end()) {
        user.trial = RegistrationTrial::fromJson(*trial);
    }
    return user;
}

Json ControlUser::toJson() const {
    Json object = Json::object();
    object["id"] = id.toStdString();
    object["username"] = username.toStdString();
    object["status"] = status.toStdString();
    object["deviceLimit"] = deviceLimit;
    object["isSpecial"] = isSpecial;
    // An open-ended account is written with an explicit null, whereas a missing trial leaves its
    // key out.
    object["allowedUntil"] = allowedUntil ? Json(formatIso8601Utc(*allowedUntil)) : Json(nullptr);
    if (trial) {
        object["trial"] = trial->toJson();
    }
    return object;
}

// All three conditions must hold. An end equal to now already counts as ended, and no end or no
// trial sets no limit of that kind. A trial with 1000 of 1000 bytes used leaves 0 and gives false.
bool ControlUser::canConnect(Instant now) const {
    return status == QLatin1String("active") && (!allowedUntil || *allowedUntil > now) &&
           (!trial || trial->limitBytes - trial->usedBytes > 0);
}

ControlLoginResult ControlLoginResult::fromJson(const Json &object) {
    json::requireObjectValue(object, "login reply");
    ControlLoginResult result{json::requireText(object, "accessToken"),
                              ControlUser::fromJson(json::requireObject(object, "user"))};
    (void)json::requireDate(object, "expiresAt");
    return result;
}

} // namespace tarvo::control
