#pragma once

#include <QString>

#include "domain/control/support_models.hpp"

#include <vector>

namespace tarvo::app {

// What the chat shows after a snapshot: the server's messages, then the local copies of `shown`
// that the server does not echo by their request id yet, sorted by creation time, oldest first. A
// stable sort keeps the server's messages before local copies made at the same time.
[[nodiscard]] std::vector<control::SupportMessage>
mergeSupportMessages(const std::vector<control::SupportMessage> &server, const std::vector<control::SupportMessage> &shown);

} // namespace tarvo::app
