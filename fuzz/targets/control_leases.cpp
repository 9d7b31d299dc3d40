// The control server's lease and node-list replies: the readers refuse only with format errors,
// country codes are two upper-case letters, a directory read back from its stored form is the
// same directory, and a lease without what a connection needs gives no lease guard.

#include "control_reply.hpp"
#include "country_code.hpp"

#include "domain/control/lease_models.hpp"

using namespace tarvo::control;
using tarvo::fuzz::check;
using tarvo::fuzz::readRefusingOnlyWithAppErrors;

namespace {

void checkCountryCode(const ControlNodeSummary &node) {
    check(!node.countryCode || tarvo::fuzz::isCountryCode(*node.countryCode),
          "a country code is two upper-case ASCII letters");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tarvo::fuzz::readControlReply(data, size, [](const tarvo::json::Json &reply) {
        readRefusingOnlyWithAppErrors([&] {
            const ControlLease lease = ControlLease::fromJson(reply);
            for (const ControlLeaseNode &node : lease.nodes) {
                checkCountryCode(node);
            }
            const auto guard = NativeLeaseGuard::fromLease(QStringLiteral("https://control.tarvo.example/"),
                                                           QStringLiteral("device-token"), lease, QStringLiteral("n1"));
            check(lease.leaseId && lease.expiresAt && lease.graceEndsAt, "only a complete lease gives a guard");
            check(guard.leaseId == *lease.leaseId, "the guard carries the lease's id");
        });
        readRefusingOnlyWithAppErrors([&] {
            for (const ControlNodeSummary &node : ControlNodeList::fromJson(reply).nodes) {
                checkCountryCode(node);
            }
        });
        readRefusingOnlyWithAppErrors([&] {
            for (const ControlNodeSummary &node : ControlNodeSummary::listFromJson(reply)) {
                checkCountryCode(node);
                tarvo::fuzz::checkStoredFormReadsBack(node, "a directory entry reads back from its stored form");
            }
        });
    });
}
