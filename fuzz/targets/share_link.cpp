// The share-link parser: a link either gives nothing or a node of a supported protocol with a
// host name or IP literal, a port in range and its security in lower case, and the identity of
// every node it gives can be computed.

#include "fuzz_check.hpp"

#include "services/subscription/share_link.hpp"

using tarvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto profile = tarvo::subscription::parseShareLink(link);
    if (!profile) {
        return 0;
    }
    const tarvo::node::NodeConnection &c = profile->connection();
    check(c.protocol == u"vless" || c.protocol == u"hysteria2" || c.protocol == u"tuic",
          "a node speaks a supported protocol");
    check(!c.host.isEmpty(), "a node has a host");
    const bool ipv6 = c.host.contains(u':');
    for (const QChar ch : c.host) {
        check(ch.isLetterOrNumber() || ch == u'-' || ch == u'_' || ch == u'.' || (ipv6 && ch == u':'),
              "a node's host is a host name or an IP literal");
    }
    check(c.security == c.security.toLower(), "a node's security is stored in lower case");
    check(c.port > 0 && c.port <= 65535, "a node's port is in range");
    check(c.protocol == u"hysteria2" || !c.uuid.isEmpty(), "a vless or tuic node has a user id");
    check(c.protocol == u"vless" || (c.password && !c.password->isEmpty()),
          "a hysteria2 or tuic node has a password");
    check(profile->id().size() == 64, "a node's identity is a SHA-256 in hexadecimal");
    return 0;
}
