#pragma once

#include "domain/devices.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarvo::devserver {

// Receives the diagnostic uploads, keeps them in memory and answers each with its receipt.
class Diagnostics {
public:
    explicit Diagnostics(Devices &devices);
    void addRoutes(RouteTable &routes);

    // A summary of an uploaded connection attempt (by attempt id) for a support conversation:
    // {"id", "kind", "result", "errorCode", "failureStage"}.
    [[nodiscard]] std::optional<Json> attemptSummary(const std::string &attemptId) const;

private:
    struct Upload {
        std::string kind;
        Json record;
    };

    [[nodiscard]] ApiReply receive(const ApiRequest &request, const std::string &kind, const char *idKey,
                                   bool deviceToken);

    Devices &_devices;
    std::vector<Upload> _uploads;
};

} // namespace tarvo::devserver
