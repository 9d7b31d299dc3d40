#include "domain/client_updates.hpp"

namespace tarvo::devserver {

ClientUpdates::ClientUpdates(const DemoContext &context, const Json &seed)
    : _release(seed.value("release", Json())),
      _publishedAt(_release.is_object() ? isoText(context.minutesFromNow(_release, "publishedMinutes")) : "") {
    if (_release.is_object()) {
        _release.erase("publishedMinutes");
    }
}

void ClientUpdates::addRoutes(RouteTable &routes) {
    routes.add("GET", QStringLiteral("/api/v1/client-updates/check"),
               [this](const ApiRequest &r) { return check(r); });
}

ApiReply ClientUpdates::check(const ApiRequest &request) const {
    const auto value = [&](const char *key) {
        const QString text = request.query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        if (text.isEmpty()) {
            throw ApiError::invalidInput(std::string(key) + " is required");
        }
        return text.toStdString();
    };
    const std::string platform = value("platform");
    const std::string architecture = value("architecture");
    const std::string channel = value("channel");
    (void)value("version");
    (void)value("installationId");
    bool numeric = false;
    const qint64 build = QString::fromStdString(value("build")).toLongLong(&numeric);
    if (!numeric || build < 0) {
        throw ApiError::invalidInput("build must be a non-negative integer");
    }
    const bool offered = _release.is_object() && _release.value("platform", std::string()) == platform &&
                         _release.value("architecture", std::string()) == architecture &&
                         _release.value("channel", std::string()) == channel &&
                         _release.value("buildNumber", std::int64_t{0}) > build;
    if (!offered) {
        return ApiReply::json(Json{{"updateAvailable", false}});
    }
    Json reply{{"updateAvailable", true}};
    reply.update(_release);
    reply["publishedAt"] = _publishedAt;
    return ApiReply::json(reply);
}

} // namespace tarvo::devserver
