#pragma once

#include "domain/demo_context.hpp"
#include "http/package_stream.hpp"
#include "http/route_table.hpp"

#include <optional>

namespace tarvo::devserver {

// The update check and the release it offers: the seeded release, or one published through
// POST "/_dev/releases" with a package this server sends itself.
class ClientUpdates {
public:
    ClientUpdates(const DemoContext &context, const Json &seed);
    void addRoutes(RouteTable &routes);

private:
    // How the published package is answered: its bytes and the serving knobs, or another answer.
    struct Package {
        PackageBody body;
        PackageServing serving;
        std::optional<QByteArray> redirect; // a 302 to this location
        std::optional<int> status;          // this status with an error envelope
    };

    [[nodiscard]] ApiReply check(const ApiRequest &request) const;
    [[nodiscard]] ApiReply publish(const ApiRequest &request);
    [[nodiscard]] ApiReply package(const ApiRequest &request) const;

    const DemoContext &_context;
    Json _release;
    std::string _publishedAt;
    std::optional<Json> _exactAnswer; // every check returns it as it stands
    std::optional<Package> _package;
};

} // namespace tarvo::devserver
