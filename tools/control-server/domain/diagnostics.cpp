/*
 * Takes diagnostic uploads on several paths through one handler, which a table tells the record
 * kind, the name of the id field and whether a device token is needed. Accepted records are kept
 * in order of arrival, and attemptSummary() folds those of one connection attempt into a single
 * object.
 */
#include "domain/diagnostics.hpp"

namespace tarvo::devserver {

Diagnostics::Diagnostics(Devices &devices) : _devices(devices) {}

void Diagnostics::addRoutes(RouteTable &routes) {
    struct Endpoint {
        const char *path;
        const char *kind;
        const char *idKey;
        bool deviceToken;
    };
    static constexpr Endpoint kEndpoints[] = {
        {"/api/v1/diagnostics/connection-results", "connection_result", "attemptId", true},
        {"/api/v1/diagnostics/incidents", "incident", "incidentId", true},
        {"/api/v1/diagnostics/app-incidents", "app_incident", "incidentId", true},
        {"/api/v1/diagnostics/public-app-incidents", "app_incident", "incidentId", false},
    };
    for (const Endpoint &endpoint : kEndpoints) {
        routes.add("POST", QString::fromLatin1(endpoint.path), [this, endpoint](const ApiRequest &r) {
            return receive(r, endpoint.kind, endpoint.idKey, endpoint.deviceToken);
        });
    }
}

ApiReply Diagnostics::receive(const ApiRequest &request, const std::string &kind, const char *idKey,
                              bool deviceToken) {
    // authenticate() lets revoked and removed devices through, so they are turned away here,
    // before the body is read.
    if (deviceToken) {
        const Device &device = _devices.authenticate(request);
        if (const auto refusal = device.refusal()) {
            throw ApiError(403, *refusal, "this device may not upload diagnostics");
        }
    }
    const Json record = request.jsonBody();
    // A missing schemaVersion becomes null, which is not 1 and is refused as well.
    if (record.value("schemaVersion", Json()) != 1) {
        throw ApiError::invalidInput("schemaVersion must be 1");
    }
    const std::string id = trimmedText(record, idKey);
    if (id.empty()) {
        throw ApiError::invalidInput(std::string(idKey) + " is required");
    }
    _uploads.push_back(Upload{kind, record});
    serverLog(QStringLiteral("diagnostics %1 %2 accepted")
                  .arg(QString::fromStdString(kind), QString::fromStdString(id)));
    return ApiReply::json(Json{{"accepted", true}, {idKey, record[idKey]}});
}

// Goes through the uploads in order of arrival, and later texts overwrite earlier ones: after a
// result of "success", an incident with only an errorCode changes the code and keeps "success".
// The answer is empty when no upload names the attempt.
std::optional<Json> Diagnostics::attemptSummary(const std::string &attemptId) const {
    std::optional<Json> summary;
    for (const Upload &upload : _uploads) {
        if ((upload.kind != "connection_result" && upload.kind != "incident") ||
            upload.record.value("attemptId", std::string()) != attemptId) {
            continue;
        }
        if (!summary) {
            // These values hold until an upload gives its own; failureStage is present only if an
            // upload had it as text.
            summary = Json{{"id", attemptId}, {"kind", "connection"}, {"result", "failure"}, {"errorCode", ""}};
        }
        for (const char *key : {"result", "errorCode", "failureStage"}) {
            if (const auto it = upload.record.find(key); it != upload.record.end() && it->is_string()) {
                (*summary)[key] = *it;
            }
        }
    }
    return summary;
}

} // namespace tarvo::devserver
