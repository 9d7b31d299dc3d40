#pragma once

#include "domain/node/node_profile.hpp"

#include <QString>

#include <vector>

namespace tarvo::subscription {

// Turns a subscription text (share links one per line, or all of it Base64-encoded) into node
// profiles. Stateless.
class SubscriptionService {
public:
    // The profiles in line order without duplicates (by identity); at least one. Fails with
    // SubscriptionException `noNodes` when no link is usable, and with FormatException when a
    // Base64 text does not decode to UTF-8 text.
    [[nodiscard]] std::vector<node::NodeProfile> parse(const QString &text) const;
};

} // namespace tarvo::subscription
