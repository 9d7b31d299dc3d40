#include "domain/exit_echo.hpp"

namespace tarvo::devserver {

void addExitEchoRoute(RouteTable &routes) {
    routes.add("GET", QStringLiteral("/echo/exit-address"), [](const ApiRequest &) {
        ApiReply reply;
        reply.contentType = "text/plain; charset=us-ascii";
        reply.body = "198.51.100.24\n";
        return reply;
    });
}

} // namespace tarvo::devserver
