/*
 * Classifies and compares IP addresses given as text. Each test first puts its text through one
 * strict parser, so a host name, an empty string or a shorthand number yields none or false
 * instead of an error. Nothing is kept between calls.
 */
#include "platforms/network/ip_address.hpp"

#include <QHostAddress>

#include <optional>

namespace tarvo::platforms {
namespace {

// QHostAddress also takes forms such as "1" or "0x7f.1"; only dotted quads and IPv6 text count.
std::optional<QHostAddress> literal(const QString &text) {
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(text)) {
        return std::nullopt;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != text) {
        return std::nullopt;
    }
    return address;
}

} // namespace

IpFamily ipFamily(const QString &text) {
    const auto address = literal(text);
    if (!address) {
        return IpFamily::none;
    }
    return address->protocol() == QAbstractSocket::IPv4Protocol ? IpFamily::ipv4 : IpFamily::ipv6;
}

bool isLoopbackAddress(const QString &text) {
    const auto address = literal(text);
    return address && address->isLoopback();
}

bool isLinkLocalAddress(const QString &text) {
    const auto address = literal(text);
    return address && address->isLinkLocal();
}

bool isMulticastAddress(const QString &text) {
    const auto address = literal(text);
    return address && address->isMulticast();
}

bool isUnspecifiedAddress(const QString &text) {
    const auto address = literal(text);
    return address && (address->isEqual(QHostAddress(QHostAddress::AnyIPv4)) ||
                       address->isEqual(QHostAddress(QHostAddress::AnyIPv6)));
}

bool sameAddress(const QString &first, const QString &second) {
    const auto a = literal(first);
    const auto b = literal(second);
    return a && b && a->isEqual(*b, QHostAddress::StrictConversion);
}

} // namespace tarvo::platforms
