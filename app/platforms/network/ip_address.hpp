#pragma once
// IP literals: parsing and the tests the connection code needs.

#include <QString>

namespace tarvo::platforms {

enum class IpFamily { none, ipv4, ipv6 };

// The family of an IP literal (an IPv6 one without brackets, possibly with a "%" zone); none
// for any other text.
[[nodiscard]] IpFamily ipFamily(const QString &text);
[[nodiscard]] inline bool isIpLiteral(const QString &text) { return ipFamily(text) != IpFamily::none; }
[[nodiscard]] bool isLoopbackAddress(const QString &text);
[[nodiscard]] bool isLinkLocalAddress(const QString &text);
[[nodiscard]] bool isMulticastAddress(const QString &text);
// "0.0.0.0", "::" and their IPv4-mapped form: no host has them.
[[nodiscard]] bool isUnspecifiedAddress(const QString &text);
// Two literals name the same address (false when either is no literal).
[[nodiscard]] bool sameAddress(const QString &first, const QString &second);

} // namespace tarvo::platforms
