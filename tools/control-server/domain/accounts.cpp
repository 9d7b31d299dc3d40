/*
 * Keeps accounts and their sessions in memory and answers the sign-in, registration, password
 * reset and trial offer routes. Accounts come from the seed, from registration or from a saved
 * state; login stores a session under a new token, and fromAccessToken leads from a bearer token
 * through that session to the account. Registration and reset both need an e-mail code, so a
 * sendEmailCode request comes first, with the purpose that the later take call names. The pointers
 * and references handed out point into _accounts: adding an account leaves them valid,
 * restoreState does not.
 */
#include "domain/accounts.hpp"

#include <QRegularExpression>

#include <chrono>

namespace tarvo::devserver {
namespace {

// 720 hours, counted from the login. Using the token does not move the end.
constexpr auto kSessionLifetime = std::chrono::hours(24 * 30);

// Goes through QString so that letters beyond ASCII are folded too, which a bytewise tolower would
// not do for UTF-8 text.
std::string lower(const std::string &text) {
    return QString::fromStdString(text).toLower().toStdString();
}

void requireEmail(const std::string &email) {
    if (email.find('@') == std::string::npos) {
        throw ApiError(400, "email_invalid", "enter a valid e-mail address");
    }
}

// The length is counted in UTF-16 units, not bytes: a password of six Cyrillic letters takes 12
// bytes in UTF-8 but counts as 6 and is refused.
void requirePassword(const std::string &password) {
    if (QString::fromStdString(password).size() < 8) {
        throw ApiError::invalidInput("the password needs at least 8 characters");
    }
}

// The four texts read with requiredText have no fallback here. The other fields do, so a short
// seed entry gives an active, ordinary account with 4 devices.
Account accountFromSeed(const DemoContext &context, const Json &seed) {
    Account account;
    account.id = requiredText(seed, "id");
    account.username = requiredText(seed, "username");
    account.password = requiredText(seed, "password");
    account.email = requiredText(seed, "email");
    account.status = seed.value("status", std::string("active"));
    account.deviceLimit = seed.value("deviceLimit", std::int64_t{4});
    account.isSpecial = seed.value("isSpecial", false);
    // Without this key allowedUntil stays empty, and denialReason then sees no end date to check.
    if (seed.contains("membershipMinutes")) {
        account.allowedUntil = context.minutesFromNow(seed, "membershipMinutes");
    }
    // A trial object without numbers becomes 0 of 0 bytes, which denialReason counts as used up
    // because 0 >= 0.
    if (const auto trial = seed.find("trial"); trial != seed.end() && trial->is_object()) {
        account.trial = Account::Trial{trial->value("limitBytes", std::int64_t{0}),
                                       trial->value("usedBytes", std::int64_t{0})};
    }
    account.seed = seed;
    return account;
}

} // namespace

// This is the form the client sees in login and "me", so it leaves out the password, the e-mail
// and the seed; saveState adds them for its own use. A new field that must survive a restart has
// to be written here or there and read back in restoreState.
Json Account::toJson() const {
    Json object{{"id", id},
                {"username", username},
                {"status", status},
                {"deviceLimit", deviceLimit},
                {"isSpecial", isSpecial}};
    // The key is written even without an end date, because restoreState reads it with at(). The
    // trial key below is left out when there is no trial, and restoreState tests for that.
    object["allowedUntil"] = isoTextOrNull(allowedUntil);
    if (trial) {
        object["trial"] = Json{{"limitBytes", trial->limitBytes}, {"usedBytes", trial->usedBytes}};
    }
    return object;
}

// Missing seed keys give no accounts, an empty trial offer and 2 devices for each newly registered
// account. That limit is separate from the default of 4 for seeded accounts.
Accounts::Accounts(const DemoContext &context, const Json &seed)
    : _context(context), _trialOffer(seed.value("trialOffer", Json::object())),
      _registeredDeviceLimit(seed.value("registeredDeviceLimit", std::int64_t{2})), _emailCodes(context) {
    for (const Json &entry : seed.value("accounts", Json::array())) {
        _accounts.push_back(accountFromSeed(context, entry));
    }
}

// The handlers capture this, so the object must stay at its address for as long as the routes can
// be called.
void Accounts::addRoutes(RouteTable &routes) {
    routes.add("POST", QStringLiteral("/api/v1/login"), [this](const ApiRequest &r) { return login(r); });
    routes.add("POST", QStringLiteral("/api/v1/register"),
               [this](const ApiRequest &r) { return registerAccount(r); });
    routes.add("POST", QStringLiteral("/api/v1/password-reset"),
               [this](const ApiRequest &r) { return resetPassword(r); });
    routes.add("POST", QStringLiteral("/api/v1/register/email-code"),
               [this](const ApiRequest &r) { return sendEmailCode(r, "register"); });
    routes.add("POST", QStringLiteral("/api/v1/password-reset/email-code"),
               [this](const ApiRequest &r) { return sendEmailCode(r, "reset"); });
    routes.add("POST", QStringLiteral("/api/v1/email-code/status"),
               [this](const ApiRequest &r) { return emailCodeStatus(r); });
    routes.add("GET", QStringLiteral("/api/v1/register/trial"),
               [this](const ApiRequest &) { return trialOffer(); });
    routes.add("POST", QStringLiteral("/_dev/trial-offer"), [this](const ApiRequest &r) { return setTrialOffer(r); });
    _emailCodes.addRoutes(routes);
    routes.add("GET", QStringLiteral("/api/v1/me"),
               [this](const ApiRequest &r) { return ApiReply::json(authenticate(r).toJson()); });
    // authenticate throws when the token is missing, unknown or expired, so the bearer token read
    // after it is known to be present. Just this one session ends; the account's other tokens keep
    // working.
    routes.add("POST", QStringLiteral("/api/v1/logout"), [this](const ApiRequest &r) {
        (void)authenticate(r);
        _sessions.erase(r.bearerToken()->toStdString());
        return ApiReply::json(Json::object());
    });
}

// A session whose end equals the current time is already over. An expired session gives null like
// an unknown token, but its entry stays in _sessions. The last lookup can also give null, when a
// restored session names an account that is not there.
Account *Accounts::fromAccessToken(const ApiRequest &request) {
    const auto token = request.bearerToken();
    if (!token) {
        return nullptr;
    }
    const auto session = _sessions.find(token->toStdString());
    if (session == _sessions.end() || session->second.expiresAt <= _context.now()) {
        return nullptr;
    }
    return byId(session->second.accountId);
}

Account &Accounts::authenticate(const ApiRequest &request) {
    if (Account *account = fromAccessToken(request)) {
        return *account;
    }
    throw ApiError::unauthorized();
}

Account *Accounts::byId(const std::string &id) {
    for (Account &account : _accounts) {
        if (account.id == id) {
            return &account;
        }
    }
    return nullptr;
}

// Ignores case, as the duplicate check in registerAccount does, so "Anna" and "anna" are the same
// name in both places.
Account *Accounts::byUsername(const std::string &username) {
    for (Account &account : _accounts) {
        if (lower(account.username) == lower(username)) {
            return &account;
        }
    }
    return nullptr;
}

// The order decides which reason is reported when several apply: status first, then trial data,
// then the end date. A status of "unpaid" gives "account_unpaid", so new status values become new
// reasons without a change here.
std::string Accounts::denialReason(const Account &account) const {
    if (account.status != "active") {
        return "account_" + account.status;
    }
    // Reaching the limit exactly is enough: 1000 used of 1000 bytes is exhausted.
    if (account.trial && account.trial->usedBytes >= account.trial->limitBytes) {
        return "trial_data_exhausted";
    }
    if (account.allowedUntil && *account.allowedUntil <= _context.now()) {
        return "account_expired";
    }
    return {};
}

// With 10 days left, 30 more end the membership 40 days from now; if it ended 10 days ago, they
// end it 30 days from now, as the gap is not charged.
void Accounts::extendMembership(Account &account, std::int64_t days) {
    const Instant now = _context.now();
    const Instant from = account.allowedUntil && *account.allowedUntil > now ? *account.allowedUntil : now;
    account.allowedUntil = from + std::chrono::hours(24 * days);
    // Any earlier status is overwritten, since denialReason would otherwise go on refusing the
    // account whatever its end date.
    account.status = "active";
    // A trial left in place would still deny the account once its bytes were used, even with paid
    // days ahead.
    account.trial.reset();
}

// The trial offer, the device limit for new accounts and the e-mail codes are not part of the
// state, so a restore leaves them as they are.
Json Accounts::saveState() const {
    Json accounts = Json::array();
    for (const Account &account : _accounts) {
        Json entry = account.toJson();
        entry["password"] = account.password;
        entry["email"] = account.email;
        entry["seed"] = account.seed;
        accounts.push_back(std::move(entry));
    }
    Json sessions = Json::array();
    for (const auto &[token, session] : _sessions) {
        sessions.push_back(
            Json{{"token", token}, {"accountId", session.accountId}, {"expiresAt", isoText(session.expiresAt)}});
    }
    return Json{{"accounts", accounts}, {"sessions", sessions}};
}

// Everything is read into local containers first. at() and get() throw on a missing key or a wrong
// type, and the members are not touched until all entries have been read.
void Accounts::restoreState(const Json &state) {
    std::deque<Account> accounts;
    for (const Json &entry : state.at("accounts")) {
        Account account;
        account.id = entry.at("id").get<std::string>();
        account.username = entry.at("username").get<std::string>();
        account.password = entry.at("password").get<std::string>();
        account.email = entry.at("email").get<std::string>();
        account.status = entry.at("status").get<std::string>();
        account.deviceLimit = entry.at("deviceLimit").get<std::int64_t>();
        account.isSpecial = entry.at("isSpecial").get<bool>();
        account.allowedUntil = savedInstantOrNone(entry.at("allowedUntil"));
        if (const auto trial = entry.find("trial"); trial != entry.end()) {
            account.trial = Account::Trial{trial->at("limitBytes").get<std::int64_t>(),
                                           trial->at("usedBytes").get<std::int64_t>()};
        }
        account.seed = entry.at("seed");
        accounts.push_back(std::move(account));
    }
    std::map<std::string, Session> sessions;
    for (const Json &entry : state.at("sessions")) {
        sessions[entry.at("token").get<std::string>()] =
            Session{entry.at("accountId").get<std::string>(), savedInstant(entry.at("expiresAt"))};
    }
    // From here on, account pointers and references obtained earlier are invalid. Sessions hold
    // account ids instead, so they need no repair.
    _accounts = std::move(accounts);
    _sessions = std::move(sessions);
}

// Status and end date are not checked here: an unpaid or expired account can sign in, and
// denialReason answers separately whether it may connect. Each login adds a session and leaves
// earlier ones valid.
ApiReply Accounts::login(const ApiRequest &request) {
    const Json body = request.jsonBody();
    const std::string username = trimmedText(body, "username");
    Account *account = byUsername(username);
    if (!account || account->password != requiredText(body, "password")) {
        throw ApiError(401, "invalid_credentials", "the username or password is incorrect");
    }
    const std::string token = _context.token("access-");
    const Instant expiresAt = _context.now() + kSessionLifetime;
    _sessions[token] = Session{account->id, expiresAt};
    return ApiReply::json(
        Json{{"accessToken", token}, {"expiresAt", isoText(expiresAt)}, {"user", account->toJson()}});
}

ApiReply Accounts::registerAccount(const ApiRequest &request) {
    const Json body = request.jsonBody();
    const std::string username = trimmedText(body, "username");
    const std::string password = requiredText(body, "password");
    const std::string email = trimmedText(body, "email");
    // Static, so the pattern is compiled on the first registration and then reused.
    static const QRegularExpression allowedName(QStringLiteral("^[A-Za-z0-9_.-]{3,32}$"));
    if (!allowedName.match(QString::fromStdString(username)).hasMatch()) {
        throw ApiError::invalidInput("the username needs 3 to 32 letters, digits, '_', '.' or '-'");
    }
    requirePassword(password);
    requireEmail(email);
    // A match on either the name or the e-mail is a conflict, whatever the case of the letters.
    for (const Account &account : _accounts) {
        if (lower(account.username) == lower(username) || lower(account.email) == lower(email)) {
            throw ApiError(409, "conflict", "this username or e-mail is already registered");
        }
    }
    // Comes after the other checks, so a refused form or a duplicate does not touch the code. The
    // result is not used, so a bad code can stop the registration only by an exception.
    _emailCodes.take(email, "register", trimmedText(body, "emailCode"));

    Account account;
    account.id = _context.shortId("user-");
    account.username = username;
    account.password = password;
    account.email = email;
    account.status = "active";
    account.deviceLimit = _registeredDeviceLimit;
    // The trial sets two limits, and denialReason applies whichever is reached first. An offer
    // without "hours" lasts 24; later changes to the offer do not affect this account.
    if (_trialOffer.value("available", false)) {
        account.allowedUntil = _context.now() + std::chrono::hours(_trialOffer.value("hours", std::int64_t{24}));
        account.trial = Account::Trial{_trialOffer.value("limitBytes", std::int64_t{0}), 0};
    }
    _accounts.push_back(std::move(account));
    serverLog(QStringLiteral("registered account %1").arg(QString::fromStdString(username)));
    // The id is read from the stored account because the local one has been moved from.
    return ApiReply::json(Json{{"id", _accounts.back().id}});
}

// An unknown username and an e-mail that does not belong to it get the same answer, worded as a
// bad code, so the reply does not say which part was wrong.
ApiReply Accounts::resetPassword(const ApiRequest &request) {
    const Json body = request.jsonBody();
    const std::string email = trimmedText(body, "email");
    const std::string newPassword = requiredText(body, "newPassword");
    requirePassword(newPassword);
    Account *account = byUsername(trimmedText(body, "username"));
    if (!account || lower(account->email) != lower(email)) {
        throw ApiError(400, "email_code_invalid", "the code is invalid or expired");
    }
    _emailCodes.take(email, "reset", trimmedText(body, "emailCode"));
    account->password = newPassword;
    // Ends all sessions of the account, so tokens issued under the old password stop working and
    // the user has to sign in again.
    std::erase_if(_sessions, [account](const auto &entry) { return entry.second.accountId == account->id; });
    return ApiReply::json(Json::object());
}

ApiReply Accounts::sendEmailCode(const ApiRequest &request, const std::string &purpose) {
    const Json body = request.jsonBody();
    const std::string email = trimmedText(body, "email");
    requireEmail(email);
    // Counted before the account is looked up, so requests for addresses without an account count
    // as well.
    _emailCodes.countRequest(email);
    // A registration code is sent without checking whether the address is taken; registerAccount
    // reports that conflict later.
    bool addressed = purpose == "register";
    if (purpose == "reset") {
        // A reset code goes out only when username and e-mail belong together; the answer is
        // the same either way, so it tells nobody which accounts exist.
        const Account *account = byUsername(trimmedText(body, "username"));
        addressed = account && lower(account->email) == lower(email);
    }
    if (addressed) {
        _emailCodes.send(email, purpose);
    }
    const auto statusToken = _emailCodes.statusToken(email);
    // The status token is returned just to clients that ask for it with the header value "1";
    // others get an empty object. The token is what emailCodeStatus expects.
    if (request.header("x-email-delivery-receipt") != QByteArray("1") || !statusToken) {
        return ApiReply::json(Json::object());
    }
    return ApiReply::json(Json{{"statusToken", *statusToken}});
}

ApiReply Accounts::emailCodeStatus(const ApiRequest &request) {
    return ApiReply::json(Json{{"status", _emailCodes.pollStatus(trimmedText(request.jsonBody(), "statusToken"))}});
}

ApiReply Accounts::trialOffer() const {
    return ApiReply::json(_trialOffer);
}

ApiReply Accounts::setTrialOffer(const ApiRequest &request) {
    // {"offer": {"hours", "limitBytes"}} offers a trial to new accounts; {"offer": null} none.
    const Json body = request.jsonBody();
    const auto offer = body.find("offer");
    // A missing "offer" key withdraws the offer just as null does. Trials already given to
    // accounts stay.
    if (offer == body.end() || offer->is_null()) {
        _trialOffer = Json{{"available", false}};
    } else if (offer->is_object()) {
        // Any integers, so that a test can play an offer the client must refuse.
        const auto integer = [&offer](const char *key, std::int64_t fallback) {
            const auto value = offer->find(key);
            // The fallback is for an absent key alone; a value that is present must pass
            // strictInteger.
            if (value == offer->end()) {
                return fallback;
            }
            const auto number = json::strictInteger(*value);
            if (!number) {
                throw ApiError::invalidInput(std::string(key) + " is an integer");
            }
            return *number;
        };
        // Both numbers are read before the assignment, so a bad one leaves the previous offer in
        // place. For example, an offer with just "limitBytes" 1000 becomes 24 hours and 1000
        // bytes.
        _trialOffer = Json{
            {"available", true}, {"hours", integer("hours", 24)}, {"limitBytes", integer("limitBytes", 0)}};
    } else {
        throw ApiError::invalidInput("the offer is an object or null");
    }
    return ApiReply::json(_trialOffer);
}

} // namespace tarvo::devserver
