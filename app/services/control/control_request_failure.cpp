/*
 * Turns a request path into a form fit for failure reports, by dropping the query and then running
 * one masking helper per kind of id.
 */
#include "services/control/control_request_failure.hpp"

namespace tarvo::control {
namespace {

// Replaces the path segment that follows the first `marker` with ":id".
QString redactSegmentAfter(const QString &path, QLatin1String marker) {
    const qsizetype found = path.indexOf(marker);
    if (found < 0) {
        return path;
    }
    const qsizetype start = found + marker.size();
    qsizetype end = path.indexOf(QLatin1Char('/'), start);
    if (end < 0) {
        end = path.size();
    }
    // Nothing stands between the marker and the next "/" or the end, so there is no id to mask.
    if (end == start) {
        return path;
    }
    return path.left(start) + QStringLiteral(":id") + path.mid(end);
}

} // namespace

QString redactedControlEndpoint(const QString &path) {
    const QString endpoint =
        redactSegmentAfter(path.section(QLatin1Char('?'), 0, 0), QLatin1String("/support/conversation/"));
    // Works on the first pass's result: "/support/conversation/42/issues/7" becomes
    // "/support/conversation/:id/issues/7", then "/support/conversation/:id/issues/:id".
    return redactSegmentAfter(endpoint, QLatin1String("/issues/"));
}

} // namespace tarvo::control
