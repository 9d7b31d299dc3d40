#pragma once

#include "domain/demo_context.hpp"
#include "http/route_table.hpp"

namespace tarvo::devserver {

// The update check: offers the seeded release to installations of its platform, architecture
// and channel whose build number is lower.
class ClientUpdates {
public:
    ClientUpdates(const DemoContext &context, const Json &seed);
    void addRoutes(RouteTable &routes);

private:
    [[nodiscard]] ApiReply check(const ApiRequest &request) const;

    Json _release;
    std::string _publishedAt;
};

} // namespace tarvo::devserver
