/*
 * Keeps the devices of all accounts in one list and maps issued tokens to device ids. Registration
 * finds or adds a device and issues its token; later requests turn the token back into the device,
 * and the caller then asks refusal() whether it may still act. Revoking and removing only set
 * flags, so the entry and its token stay and a refused device can be told why.
 */
#include "domain/devices.hpp"

#include <algorithm>
#include <chrono>

namespace tarvo::devserver {
namespace {

// Added to the current time to give the expiresAt of a registration answer.
constexpr auto kDeviceTokenLifetime = std::chrono::hours(24 * 365);

} // namespace

// The form that the API answers and saveState() share. It leaves out accountId and
// clientIdentifier, which saveState() adds itself because restoreState() needs them.
Json Device::toJson() const {
    Json object{{"id", id},
                {"name", name},
                {"platform", platform},
                {"model", model},
                {"systemVersion", systemVersion},
                {"appVersion", appVersion}};
    object["lastSeenAt"] = isoTextOrNull(lastSeenAt);
    object["revoked"] = revoked;
    object["removed"] = removed;
    return object;
}

// A device that is both revoked and removed is reported as removed. Both texts begin with the
// seven characters "device_", which bindSession() cuts off, so a new reason needs the same
// beginning.
std::optional<std::string> Device::refusal() const {
    if (removed) {
        return "device_removed";
    }
    if (revoked) {
        return "device_revoked";
    }
    return std::nullopt;
}

// Seeded devices come from each account's own seed and start without a token. A registration with
// the same clientIdentifier takes over the seeded entry unless it is refused; without that key in
// the seed, the device id serves as the identifier.
Devices::Devices(const DemoContext &context, Accounts &accounts) : _context(context), _accounts(accounts) {
    for (const Account &account : accounts.all()) {
        for (const Json &seed : account.seed.value("devices", Json::array())) {
            Device device;
            device.id = requiredText(seed, "id");
            device.accountId = account.id;
            device.clientIdentifier = seed.value("clientIdentifier", device.id);
            device.name = seed.value("name", std::string());
            device.platform = seed.value("platform", std::string("windows"));
            device.model = seed.value("model", std::string());
            device.systemVersion = seed.value("systemVersion", std::string());
            device.appVersion = seed.value("appVersion", std::string());
            // null: a device that was never seen.
            if (const auto seen = seed.find("lastSeenMinutes"); seen == seed.end() || !seen->is_null()) {
                // A missing key counts as 0 minutes, so the device was seen just now; -30 means
                // half an hour ago.
                device.lastSeenAt = context.minutesFromNow(seed, "lastSeenMinutes");
            }
            device.revoked = seed.value("revoked", false);
            device.removed = seed.value("removed", false);
            _devices.push_back(std::move(device));
        }
    }
}

void Devices::addRoutes(RouteTable &routes) {
    routes.add("POST", QStringLiteral("/api/v1/devices"),
               [this](const ApiRequest &r) { return registerDevice(r); });
    routes.add("POST", QStringLiteral("/api/v1/devices/session"),
               [this](const ApiRequest &r) { return bindSession(r); });
    routes.add("GET", QStringLiteral("/api/v1/devices"), [this](const ApiRequest &r) { return list(r); });
    routes.add("POST", QStringLiteral("/api/v1/devices/{id}/remove"),
               [this](const ApiRequest &r) { return remove(r); });
}

Json Devices::saveState() const {
    Json devices = Json::array();
    for (const Device &device : _devices) {
        Json entry = device.toJson();
        entry["accountId"] = device.accountId;
        entry["clientIdentifier"] = device.clientIdentifier;
        devices.push_back(std::move(entry));
    }
    return Json{{"devices", devices}, {"tokens", _tokens}};
}

// Both containers are built in full before a member changes, so a missing key or a wrong type
// throws while the old state is still whole.
void Devices::restoreState(const Json &state) {
    std::deque<Device> devices;
    for (const Json &entry : state.at("devices")) {
        const auto text = [&entry](const char *key) { return entry.at(key).get<std::string>(); };
        Device device;
        device.id = text("id");
        device.accountId = text("accountId");
        device.clientIdentifier = text("clientIdentifier");
        device.name = text("name");
        device.platform = text("platform");
        device.model = text("model");
        device.systemVersion = text("systemVersion");
        device.appVersion = text("appVersion");
        device.lastSeenAt = savedInstantOrNone(entry.at("lastSeenAt"));
        device.revoked = entry.at("revoked").get<bool>();
        device.removed = entry.at("removed").get<bool>();
        devices.push_back(std::move(device));
    }
    auto tokens = state.at("tokens").get<std::map<std::string, std::string>>();
    // Devices and tokens are replaced together, since a token leads to its device by id.
    // References to the earlier devices must not be used after this.
    _devices = std::move(devices);
    _tokens = std::move(tokens);
}

// Goes from token to device id to device, and gives nullptr when either step finds nothing. The
// pointer survives later registrations, because push_back on a deque does not move the elements
// already there.
Device *Devices::byToken(const std::string &token) {
    const auto it = _tokens.find(token);
    if (it == _tokens.end()) {
        return nullptr;
    }
    const auto device = std::find_if(_devices.begin(), _devices.end(),
                                     [&](const Device &candidate) { return candidate.id == it->second; });
    return device == _devices.end() ? nullptr : &*device;
}

// A request with no bearer token and one with an unknown token get the same 401. Refused devices
// pass and have lastSeenAt updated too, so the caller has to check refusal() itself.
Device &Devices::authenticate(const ApiRequest &request) {
    const auto token = request.bearerToken();
    Device *device = token ? byToken(token->toStdString()) : nullptr;
    if (!device) {
        throw ApiError::unauthorized();
    }
    device->lastSeenAt = _context.now();
    return *device;
}

// Tries the bearer token as a device token, then the body's "deviceToken", then the bearer token
// as an access token. A device found by its token ends the search, so the account's other devices
// stay as they are. If nothing matches, nothing changes and no error is raised.
void Devices::revokeNamedBy(const ApiRequest &request) {
    const auto bearer = request.bearerToken();
    Device *device = bearer ? byToken(bearer->toStdString()) : nullptr;
    if (!device) {
        // An ApiError while reading the body just means that it names no device, so a request with
        // only an access token still reaches the account step below.
        try {
            device = byToken(trimmedText(request.jsonBody(), "deviceToken"));
        } catch (const ApiError &) {
            device = nullptr;
        }
    }
    if (device) {
        device->revoked = true;
        return;
    }
    if (const Account *account = _accounts.fromAccessToken(request)) {
        for (Device &owned : _devices) {
            // Keeping the old value matters: assigning the comparison alone would clear the flag
            // on revoked devices of other accounts.
            owned.revoked = owned.revoked || owned.accountId == account->id;
        }
    }
}

// Drops the device's earlier tokens first, so registering again ends the token issued before.
std::string Devices::issueToken(const Device &device) {
    std::erase_if(_tokens, [&](const auto &entry) { return entry.second == device.id; });
    const std::string token = _context.token("device-");
    _tokens[token] = device.id;
    return token;
}

// A known clientIdentifier reuses its entry and skips the limit check, so a full account can still
// register the same computer again. A revoked or removed entry does not match: that computer gets
// a new entry with a new id and needs a free slot.
ApiReply Devices::registerDevice(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    const Json body = request.jsonBody();
    const std::string clientIdentifier = trimmedText(body, "clientIdentifier");
    if (clientIdentifier.empty()) {
        throw ApiError::invalidInput("clientIdentifier is required");
    }
    // This computer registered before (and still holds its slot): it gets a new token.
    auto device = std::find_if(_devices.begin(), _devices.end(), [&](const Device &candidate) {
        return candidate.accountId == account.id && candidate.clientIdentifier == clientIdentifier &&
               !candidate.refusal();
    });
    if (device == _devices.end()) {
        const auto used = std::count_if(_devices.begin(), _devices.end(), [&](const Device &candidate) {
            return candidate.accountId == account.id && !candidate.refusal();
        });
        // Refused devices hold no slot: with a limit of 3, three active devices turn a fourth
        // away, while two active and one revoked leave room.
        if (used >= account.deviceLimit) {
            throw ApiError(409, "device_limit_reached", "the account's device limit is reached");
        }
        Device added;
        added.id = _context.shortId("device-");
        added.accountId = account.id;
        added.clientIdentifier = clientIdentifier;
        _devices.push_back(std::move(added));
        // push_back invalidates deque iterators, so the position is taken again from the end.
        device = std::prev(_devices.end());
    }
    // From here on new and known devices are treated alike, so a repeated registration overwrites
    // the details stored earlier.
    device->name = trimmedText(body, "name");
    device->platform = trimmedText(body, "platform");
    device->model = trimmedText(body, "model");
    device->systemVersion = trimmedText(body, "systemVersion");
    device->appVersion = trimmedText(body, "appVersion");
    device->lastSeenAt = _context.now();
    return ApiReply::json(Json{{"deviceToken", issueToken(*device)},
                               {"expiresAt", isoText(_context.now() + kDeviceTokenLifetime)},
                               {"device", device->toJson()}});
}

// Needs both the account's access token and a device token. An unknown device token and one of
// another account get the same answer; only the owner learns that a device was revoked or removed.
ApiReply Devices::bindSession(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    Device *device = byToken(requiredText(request.jsonBody(), "deviceToken"));
    if (!device || device->accountId != account.id) {
        throw ApiError(403, "invalid_device", "the device token is not valid for this account");
    }
    if (const auto refusal = device->refusal()) {
        // Dropping the first seven characters turns "device_removed" into "removed", so the
        // message reads "this device has been removed".
        throw ApiError(403, "invalid_device", "this device has been " + refusal->substr(7));
    }
    device->lastSeenAt = _context.now();
    return ApiReply::json(Json{{"device", device->toJson()}});
}

// Revoked and removed devices are listed too, with their flags set.
ApiReply Devices::list(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    Json devices = Json::array();
    for (const Device &device : _devices) {
        if (device.accountId == account.id) {
            devices.push_back(device.toJson());
        }
    }
    return ApiReply::json(Json{{"devices", devices}});
}

// Marks the entry and keeps it, which frees its slot. A second removal, an unknown id and another
// account's device all answer 404, while a revoked device can still be removed.
ApiReply Devices::remove(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    const std::string id = request.parameters.at(0).toStdString();
    const auto device = std::find_if(_devices.begin(), _devices.end(), [&](const Device &candidate) {
        return candidate.id == id && candidate.accountId == account.id && !candidate.removed;
    });
    if (device == _devices.end()) {
        throw ApiError::notFound();
    }
    device->removed = true;
    return ApiReply::json(Json::object());
}

} // namespace tarvo::devserver
