#pragma once

#include "http/api_exchange.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace tarvo::devserver {

using RouteHandler = std::function<ApiReply(const ApiRequest &)>;

// A route: method and path pattern, such as "/api/v1/devices/{id}/remove", where each "{name}"
// segment matches one non-empty path segment and hands it, percent-decoded, to the handler.
struct Route {
    QByteArray method;
    QString pattern;
    RouteHandler handler;
};

struct RouteMatch {
    const Route *route = nullptr;
    std::vector<QString> parameters;
};

class RouteTable {
public:
    void add(QByteArray method, QString pattern, RouteHandler handler);
    // The route for a method and a percent-encoded path, with its decoded parameters.
    [[nodiscard]] std::optional<RouteMatch> match(QByteArrayView method, const QString &encodedPath) const;

private:
    std::vector<Route> _routes;
};

} // namespace tarvo::devserver
