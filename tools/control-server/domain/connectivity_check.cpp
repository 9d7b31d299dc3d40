/*
 * Answers the probe path with an empty 204, whatever the request carries, and keeps no state.
 */
#include "domain/connectivity_check.hpp"

namespace tarvo::devserver {

void addConnectivityCheckRoute(RouteTable &routes) {
    routes.add("GET", QStringLiteral("/generate_204"), [](const ApiRequest &) {
        ApiReply reply;
        reply.status = 204;
        return reply;
    });
}

} // namespace tarvo::devserver
