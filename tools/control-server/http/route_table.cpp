/*
 * Keeps routes in the order they were added and finds the one for a request by a linear scan, so
 * the first that fits wins. A match points into the table's vector, so adding a route afterwards
 * can leave that pointer dangling.
 */
#include "http/route_table.hpp"

#include <QUrl>

namespace tarvo::devserver {

void RouteTable::add(QByteArray method, QString pattern, RouteHandler handler) {
    _routes.push_back(Route{std::move(method), std::move(pattern), std::move(handler)});
}

std::optional<RouteMatch> RouteTable::match(QByteArrayView method, const QString &encodedPath) const {
    const QStringList segments = encodedPath.split(QLatin1Char('/'));
    for (const Route &route : _routes) {
        if (route.method != method) {
            continue;
        }
        const QStringList expected = route.pattern.split(QLatin1Char('/'));
        if (expected.size() != segments.size()) {
            continue;
        }
        RouteMatch found{&route, {}};
        bool matches = true;
        for (qsizetype i = 0; i < expected.size() && matches; ++i) {
            if (expected[i].startsWith(QLatin1Char('{'))) {
                // The path is split before decoding, so "a%2Fb" stays one segment and reaches the
                // handler as "a/b".
                const QString decoded = QUrl::fromPercentEncoding(segments[i].toUtf8());
                matches = !decoded.isEmpty();
                found.parameters.push_back(decoded);
            } else {
                matches = expected[i] == segments[i];
            }
        }
        if (matches) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace tarvo::devserver
