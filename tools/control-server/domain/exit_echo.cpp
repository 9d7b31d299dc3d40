/*
 * Registers one GET route per address family, each answering its fixed address as a line of plain
 * text.
 */
#include "domain/exit_echo.hpp"

namespace tarvo::devserver {

void addExitEchoRoutes(RouteTable &routes) {
    const std::pair<const char *, QByteArray> families[] = {{"ipv4", "198.51.100.24\n"}, {"ipv6", "2001:db8::24\n"}};
    for (const auto &[family, address] : families) {
        // The address is captured by value, because the handler runs after the local table is
        // gone.
        routes.add("GET", QStringLiteral("/echo/") + QLatin1String(family), [address](const ApiRequest &) {
            ApiReply reply;
            reply.contentType = "text/plain; charset=us-ascii";
            reply.body = address;
            return reply;
        });
    }
}

} // namespace tarvo::devserver
