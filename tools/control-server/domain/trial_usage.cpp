/*
 * Sets a trial account's used bytes by hand through one admin POST route: the handler finds the
 * account, requires a trial, checks the number and writes it in place, then answers the updated
 * account.
 */
#include "domain/trial_usage.hpp"

namespace tarvo::devserver {

void addTrialUsageRoutes(RouteTable &routes, Accounts &accounts) {
    routes.add("POST", QStringLiteral("/_dev/accounts/{id}/trial"), [&accounts](const ApiRequest &request) {
        Account *account = accounts.byId(request.parameters.at(0).toStdString());
        if (account == nullptr) {
            throw ApiError::notFound();
        }
        if (!account->trial) {
            throw ApiError(409, "conflict", "the account has no trial");
        }
        const Json body = request.jsonBody();
        const auto used = body.find("usedBytes");
        // Only JSON integers pass: 5.0 and "5" are both refused.
        if (used == body.end() || !used->is_number_integer()) {
            throw ApiError::invalidInput("usedBytes must be an integer");
        }
        const auto bytes = used->get<std::int64_t>();
        // Both ends are accepted, so a value equal to limitBytes can be set.
        if (bytes < 0 || bytes > account->trial->limitBytes) {
            throw ApiError::invalidInput("usedBytes must lie between 0 and the trial's limit");
        }
        account->trial->usedBytes = bytes;
        return ApiReply::json(account->toJson());
    });
}

} // namespace tarvo::devserver
