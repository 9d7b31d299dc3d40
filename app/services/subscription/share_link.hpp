#pragma once

#include "domain/node/node_profile.hpp"

#include <QStringView>

#include <optional>

namespace tarvo::subscription {

// One share link ("vless://", "hysteria2://" or "hy2://", "tuic://") as a new node profile; none
// when the link is malformed or of another scheme.
[[nodiscard]] std::optional<node::NodeProfile> parseShareLink(QStringView link);

} // namespace tarvo::subscription
