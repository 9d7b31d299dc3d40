/*
 * Keeps one inbox per account as a JSON list and serves the messages as they are stored. Inboxes
 * start from the accounts' seeds, grow at the front when a notice is published, and change as
 * messages are read. readAt is also the read mark: null means unread, and the unread count is
 * taken from it at each request.
 */
#include "domain/notifications.hpp"

namespace tarvo::devserver {

Notifications::Notifications(const DemoContext &context, Accounts &accounts)
    : _context(context), _accounts(accounts) {
    for (const Account &account : accounts.all()) {
        Json &list = _messages[account.id] = Json::array();
        // Works on a copy, since the entry is rewritten into the form the API serves:
        // startsMinutes gives way to a fixed time, so -60 becomes the instant one hour before the
        // server started.
        for (Json seed : account.seed.value("notifications", Json::array())) {
            const std::string startsAt = isoText(context.minutesFromNow(seed, "startsMinutes"));
            seed.erase("startsMinutes");
            seed["startsAt"] = startsAt;
            seed["publishedAt"] = startsAt;
            seed["readAt"] = nullptr;
            list.push_back(std::move(seed));
        }
    }
}

void Notifications::addRoutes(RouteTable &routes) {
    routes.add("GET", QStringLiteral("/api/v1/notifications"),
               [this](const ApiRequest &r) { return inbox(_accounts.authenticate(r)); });
    routes.add("POST", QStringLiteral("/api/v1/notifications/{id}/read"), [this](const ApiRequest &r) {
        const std::string id = r.parameters.at(0).toStdString();
        // The search stays within the caller's own inbox, so the id of a message that only another
        // account has answers 404.
        for (Json &message : messagesOf(_accounts.authenticate(r))) {
            if (message["id"] == id) {
                // The first reading sets the time; reading again keeps it and still succeeds.
                if (message["readAt"].is_null()) {
                    message["readAt"] = _context.nowText();
                }
                return ApiReply::json(Json::object());
            }
        }
        throw ApiError::notFound();
    });
    routes.add("POST", QStringLiteral("/api/v1/notifications/read-all"), [this](const ApiRequest &r) {
        for (Json &message : messagesOf(_accounts.authenticate(r))) {
            if (message["readAt"].is_null()) {
                message["readAt"] = _context.nowText();
            }
        }
        return ApiReply::json(Json::object());
    });
    routes.add("POST", QStringLiteral("/_dev/notifications"), [this](const ApiRequest &r) { return publish(r); });
}

Json Notifications::saveState() const {
    return Json{{"messages", _messages}};
}

// The new map is filled first, so a list that is refused leaves the current inboxes unchanged. An
// account the state does not mention loses its messages and gets an empty inbox from messagesOf()
// when one is next needed.
void Notifications::restoreState(const Json &state) {
    std::map<std::string, Json> messages;
    for (const auto &[accountId, list] : state.at("messages").items()) {
        if (!list.is_array()) {
            throw FormatException(QStringLiteral("an inbox that is not a list"));
        }
        messages[accountId] = list;
    }
    _messages = std::move(messages);
}

ApiReply Notifications::publish(const ApiRequest &request) {
    const Json body = request.jsonBody();
    if (!body.is_object()) {
        throw ApiError::invalidInput("a notification is a JSON object");
    }
    // To the account named by "username", else to every account.
    const std::string username = body.value("username", std::string());
    // Missing fields take defaults, so an empty object publishes an "info" notice of kind
    // "service" with empty texts to every account.
    Json published{{"id", body.value("id", _context.shortId("notice-"))},
                   {"kind", body.value("kind", std::string("service"))},
                   {"priority", body.value("priority", std::string("info"))},
                   {"showBanner", body.value("showBanner", false)},
                   {"action", body.value("action", std::string("none"))},
                   {"startsAt", _context.nowText()},
                   {"publishedAt", _context.nowText()},
                   {"readAt", nullptr}};
    for (const char *key : {"titleZh", "titleRu", "titleEn", "bodyZh", "bodyRu", "bodyEn"}) {
        published[key] = body.value(key, std::string());
    }
    int reached = 0;
    for (const Account &account : _accounts.all()) {
        if (username.empty() || account.username == username) {
            Json &list = messagesOf(account);
            // Inserting at the front lists the newest notice first. Each inbox gets its own copy
            // under the same id, so reading it in one account leaves it unread in the others.
            list.insert(list.begin(), published);
            ++reached;
        }
    }
    // Reached when the username matches no account, or when there are no accounts at all.
    if (reached == 0) {
        throw ApiError::notFound();
    }
    return ApiReply::json(Json{{"id", published["id"]}, {"accounts", reached}});
}

// Adds an empty inbox when the account has none, for example after restoring a state without it,
// and leaves an existing one untouched. The reference stays valid when other inboxes are added,
// since a map does not move its elements.
Json &Notifications::messagesOf(const Account &account) {
    auto [it, added] = _messages.try_emplace(account.id, Json::array());
    return it->second;
}

ApiReply Notifications::inbox(const Account &account) {
    const Json &messages = messagesOf(account);
    std::int64_t unread = 0;
    for (const Json &message : messages) {
        unread += message["readAt"].is_null() ? 1 : 0;
    }
    return ApiReply::json(Json{{"messages", messages}, {"unreadCount", unread}});
}

} // namespace tarvo::devserver
