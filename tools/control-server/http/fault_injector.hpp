#pragma once

#include "http/api_exchange.hpp"
#include "http/route_table.hpp"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tarvo::devserver {

// A failure that chosen routes show instead of (or before) their normal answer.
struct Fault {
    enum class Kind {
        slow,          // the normal answer, after `delay`
        status,        // `status` with `body` (an error envelope of `code` when none is given)
        malformedJson, // 200 with a body that is not valid JSON
        oversized,     // 200 with a valid JSON body of `bytes` bytes
        unauthorized,  // 401 with the "unauthorized" envelope
        revokedDevice, // the device that the request names is revoked, then the normal answer
        drop,          // the connection is closed without an answer
    };

    int id = 0;
    QString route; // a route pattern, or "*" for every API route
    std::optional<QByteArray> method;
    Kind kind = Kind::status;
    std::chrono::milliseconds delay{0};
    int status = 503;
    std::optional<std::string> code; // none: the code a server gives with that status
    std::optional<QByteArray> body;
    qint64 bytes = 2'097'153;
    std::optional<int> remaining; // none: until the faults are cleared

    // Reads {"route", "method", "kind", "delayMs", "status", "code", "body", "bytes", "times"}.
    [[nodiscard]] static Fault fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
};

// The faults set through the admin route, taken by the requests that they match.
class FaultInjector {
public:
    // GET, POST and DELETE "/_dev/faults": list, add one, clear all.
    void addRoutes(RouteTable &routes);

    Fault &add(Fault fault);
    void clear();
    [[nodiscard]] Json toJson() const;
    // The first fault for this request's route, counted as used.
    [[nodiscard]] std::optional<Fault> take(QByteArrayView method, const QString &pattern);

private:
    std::vector<Fault> _faults;
    int _nextId = 1;
};

} // namespace tarvo::devserver
