#include "domain/notifications.hpp"

namespace tarvo::devserver {

Notifications::Notifications(const DemoContext &context, Accounts &accounts)
    : _context(context), _accounts(accounts) {
    for (const Account &account : accounts.all()) {
        Json &list = _messages[account.id] = Json::array();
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
        for (Json &message : messagesOf(_accounts.authenticate(r))) {
            if (message["id"] == id) {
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
}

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
