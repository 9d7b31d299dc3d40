#include "services/subscription/share_link.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::subscription {
namespace {

using node::NodeConnection;

std::optional<QString> text(const char *value) { return QString::fromUtf8(value); }

struct LinkCase {
    const char *label;
    const char *link;
    std::function<void(const NodeConnection &)> check; // empty: the link is skipped
};

void runCases(const std::vector<LinkCase> &cases) {
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + c.link);
        const auto profile = parseShareLink(QString::fromUtf8(c.link));
        ASSERT_EQ(profile.has_value(), static_cast<bool>(c.check));
        if (profile) {
            c.check(profile->connection());
            EXPECT_FALSE(profile->exitCountryVerified());
            EXPECT_EQ(profile->exitCountryCode(), std::nullopt);
            EXPECT_EQ(profile->probeLatencyMs(), std::nullopt);
            EXPECT_EQ(profile->probeAttemptCount(), 0);
        }
    }
}

TEST(ShareLinkTest, Vless) {
    runCases({
        {"defaults", "vless://user-id@Node.Example:443",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.protocol, u"vless");
             EXPECT_EQ(c.uuid, u"user-id");
             EXPECT_EQ(c.host, u"node.example");
             EXPECT_EQ(c.port, 443);
             EXPECT_EQ(c.name, u"node.example:443");
             EXPECT_EQ(c.encryption, u"none");
             EXPECT_EQ(c.transport, u"tcp");
             EXPECT_EQ(c.security, u"none");
             EXPECT_EQ(c.password, std::nullopt);
             EXPECT_EQ(c.sni, std::nullopt);
             EXPECT_EQ(c.obfsType, std::nullopt);
             EXPECT_TRUE(c.alpn.isEmpty());
             EXPECT_FALSE(c.allowInsecure);
         }},
        {"every parameter",
         "vless://id@h.example:8443/?encryption=none&type=ws&security=reality&sni=S.example&host=cdn.example"
         "&path=%2Fws%3Fed%3D2048&flow=xtls-rprx-vision&fp=chrome&pbk=KEY&sid=ab&spx=%2F&serviceName=grpc"
         "&alpn=h2&insecure=1&unknown=x#Frankfurt",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.transport, u"ws");
             EXPECT_EQ(c.security, u"reality");
             EXPECT_EQ(c.sni, text("S.example"));
             EXPECT_EQ(c.hostHeader, text("cdn.example"));
             EXPECT_EQ(c.path, text("/ws?ed=2048"));
             EXPECT_EQ(c.flow, text("xtls-rprx-vision"));
             EXPECT_EQ(c.fingerprint, text("chrome"));
             EXPECT_EQ(c.publicKey, text("KEY"));
             EXPECT_EQ(c.shortId, text("ab"));
             EXPECT_EQ(c.spiderX, text("/"));
             EXPECT_EQ(c.serviceName, text("grpc"));
             EXPECT_EQ(c.name, u"Frankfurt");
             EXPECT_TRUE(c.alpn.isEmpty()) << "vless ignores alpn";
             EXPECT_FALSE(c.allowInsecure) << "vless ignores insecure";
         }},
        {"empty values", "vless://id@h:443?encryption=&type=&security=&sni=&path=",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.encryption, u"");
             EXPECT_EQ(c.transport, u"");
             EXPECT_EQ(c.security, u"");
             EXPECT_EQ(c.sni, std::nullopt);
             EXPECT_EQ(c.path, std::nullopt);
         }},
        {"parameter names in any case, the last counts", "vless://id@h:443?servicename=a&SNI=one&sni=two&ServiceName=b",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.serviceName, text("b"));
             EXPECT_EQ(c.sni, text("two"));
         }},
        {"form decoding and a parameter without value", "vless://id@h:443?path=/a+b%20c&flow",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.path, text("/a b c"));
             EXPECT_EQ(c.flow, std::nullopt);
         }},
        {"user info keeps its plus", "vless://a+b%2Fc@h:443", [](const NodeConnection &c) { EXPECT_EQ(c.uuid, u"a+b/c"); }},
        {"IPv6 host", "vless://id@[2001:DB8::1]:443",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.host, u"2001:db8::1");
             EXPECT_EQ(c.name, u"[2001:db8::1]:443");
         }},
        {"upper-case scheme", "VLESS://id@h:443", [](const NodeConnection &c) { EXPECT_EQ(c.protocol, u"vless"); }},
        {"pin is kept, insecure stays off", "vless://id@h:443?security=tls&pinSHA256=AB%3ACD",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.certificatePin, text("AB:CD"));
             EXPECT_FALSE(c.allowInsecure);
         }},
        {"security in another case is lower-cased", "vless://id@h:443?security=TLS",
         [](const NodeConnection &c) { EXPECT_EQ(c.security, u"tls"); }},
        {"Reality in another case is lower-cased", "vless://id@h:443?security=Reality&pbk=K",
         [](const NodeConnection &c) { EXPECT_EQ(c.security, u"reality"); }},
        {"escaped host", "vless://id@Node%2Eexample:443", [](const NodeConnection &c) { EXPECT_EQ(c.host, u"node.example"); }},
        {"international host", "vless://id@n%C3%96de.example:443",
         [](const NodeConnection &c) { EXPECT_EQ(c.host, QString::fromUtf8("nöde.example")); }},
        {"IPv4 host", "vless://id@192.0.2.7:443", [](const NodeConnection &c) { EXPECT_EQ(c.host, u"192.0.2.7"); }},
        {"host decoding to a quote", "vless://id@h%22x:443", {}},
        {"host decoding to a line end", "vless://id@h%0D%0Ax:443", {}},
        {"host decoding to a NUL", "vless://id@h%00:443", {}},
        {"host decoding to a colon", "vless://id@h%3A1:443", {}},
        {"host decoding to a slash", "vless://id@h%2Fx:443", {}},
        {"host with a character of no host name", "vless://id@h!x:443", {}},
        {"IPv6 literal with a zone", "vless://id@[fe80::1%25eth0]:443", {}},
        {"empty user id", "vless://@h:443", {}},
        {"no user info", "vless://h:443", {}},
        {"no port", "vless://id@h", {}},
        {"empty port", "vless://id@h:", {}},
        {"port 0", "vless://id@h:0", {}},
        {"port too large", "vless://id@h:65536", {}},
        {"port with letters", "vless://id@h:44a", {}},
        {"empty host", "vless://id@:443", {}},
        {"bad escape in the user info", "vless://a%zz@h:443", {}},
        {"bad escape in the query", "vless://id@h:443?path=%2", {}},
        {"escape that is not UTF-8", "vless://id@h:443?path=%ff", {}},
        {"space in the host", "vless://id@h h:443", {}},
        {"unclosed IPv6 bracket", "vless://id@[2001:db8::1:443", {}},
        {"bracketed text that is not IPv6", "vless://id@[host]:443", {}},
        {"two colons without brackets", "vless://id@2001:db8::1:443", {}},
        {"nothing before the separator", "://id@h:443", {}},
        {"no separator", "vless:id@h:443", {}},
        {"other scheme", "trojan://pw@h:443", {}},
    });
}

TEST(ShareLinkTest, Hysteria2) {
    runCases({
        {"every parameter", "hy2://secret@h.example:8443?sni=s.example&obfs=salamander&obfs-password=op&alpn=h3, h2,&insecure=YES",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.protocol, u"hysteria2");
             EXPECT_EQ(c.password, text("secret"));
             EXPECT_EQ(c.uuid, u"");
             EXPECT_EQ(c.encryption, u"none");
             EXPECT_EQ(c.transport, u"udp");
             EXPECT_EQ(c.security, u"tls");
             EXPECT_EQ(c.sni, text("s.example"));
             EXPECT_EQ(c.obfsType, text("salamander"));
             EXPECT_EQ(c.obfsPassword, text("op"));
             EXPECT_EQ(c.alpn, (QStringList{"h3", "h2"}));
             EXPECT_TRUE(c.allowInsecure);
             EXPECT_EQ(c.flow, std::nullopt);
         }},
        {"user info with a colon is the whole password", "hysteria2://user:pass@h:443",
         [](const NodeConnection &c) { EXPECT_EQ(c.password, text("user:pass")); }},
        {"no port takes 443", "hysteria2://pw@h.example",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.port, 443);
             EXPECT_EQ(c.name, u"h.example:443");
         }},
        {"no port before a path and query", "hy2://pw@h.example/?sni=x",
         [](const NodeConnection &c) { EXPECT_EQ(c.port, 443); }},
        {"insecure words", "hy2://pw@h:443?insecure=true", [](const NodeConnection &c) { EXPECT_TRUE(c.allowInsecure); }},
        {"insecure off", "hy2://pw@h:443?insecure=0", [](const NodeConnection &c) { EXPECT_FALSE(c.allowInsecure); }},
        {"empty alpn", "hy2://pw@h:443?alpn=", [](const NodeConnection &c) { EXPECT_TRUE(c.alpn.isEmpty()); }},
        {"pin with insecure never accepts any certificate", "hy2://pw@h:443?insecure=1&pinSHA256=deadbeef",
         [](const NodeConnection &c) {
             EXPECT_FALSE(c.allowInsecure);
             EXPECT_EQ(c.certificatePin, text("deadbeef"));
         }},
        {"pin without insecure", "hy2://pw@h:443?pinsha256=deadbeef",
         [](const NodeConnection &c) {
             EXPECT_FALSE(c.allowInsecure);
             EXPECT_EQ(c.certificatePin, text("deadbeef"));
         }},
        {"empty pin pins nothing and still never accepts any certificate", "hy2://pw@h:443?insecure=1&pinSHA256=",
         [](const NodeConnection &c) {
             EXPECT_FALSE(c.allowInsecure);
             EXPECT_EQ(c.certificatePin, std::nullopt);
         }},
        {"pin repeated with an empty last value", "hy2://pw@h:443?pinSHA256=ab&insecure=1&pinsha256=",
         [](const NodeConnection &c) { EXPECT_FALSE(c.allowInsecure); }},
        {"empty password", "hy2://@h:443", {}},
        {"no user info", "hysteria2://h:443", {}},
        {"port 0", "hy2://pw@h:0", {}},
    });
}

TEST(ShareLinkTest, Tuic) {
    runCases({
        {"every parameter",
         "tuic://uuid-1:pass@h.example:443?sni=s&congestion_control=bbr&udp_relay_mode=native&alpn=h3&insecure=1",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.protocol, u"tuic");
             EXPECT_EQ(c.uuid, u"uuid-1");
             EXPECT_EQ(c.password, text("pass"));
             EXPECT_EQ(c.congestionControl, text("bbr"));
             EXPECT_EQ(c.udpRelayMode, text("native"));
             EXPECT_EQ(c.alpn, QStringList{"h3"});
             EXPECT_TRUE(c.allowInsecure);
             EXPECT_EQ(c.encryption, u"none");
             EXPECT_EQ(c.transport, u"udp");
             EXPECT_EQ(c.security, u"tls");
         }},
        {"escaped at sign in the password", "tuic://uuid:p%40ss:word@h:443",
         [](const NodeConnection &c) { EXPECT_EQ(c.password, text("p@ss:word")); }},
        {"escaped colon as the separator", "tuic://uuid%3Apass@h:443",
         [](const NodeConnection &c) {
             EXPECT_EQ(c.uuid, u"uuid");
             EXPECT_EQ(c.password, text("pass"));
         }},
        {"pin with insecure", "tuic://u:p@h:443?insecure=1&pinSHA256=ab",
         [](const NodeConnection &c) { EXPECT_FALSE(c.allowInsecure); }},
        {"empty pin with insecure", "tuic://u:p@h:443?insecure=1&pinSHA256",
         [](const NodeConnection &c) { EXPECT_FALSE(c.allowInsecure); }},
        {"no colon", "tuic://uuidpass@h:443", {}},
        {"begins with the colon", "tuic://:pass@h:443", {}},
        {"empty password", "tuic://uuid:@h:443", {}},
        {"no port", "tuic://u:p@h", {}},
    });
}

TEST(ShareLinkTest, NamesNeverCostTheNode) {
    struct Case {
        const char *fragment;
        const char *name;
    };
    const Case cases[] = {
        {"%E4%B8%AD%E6%96%87%E8%8A%82%E7%82%B9", "中文节点"},
        {"My fast node", "My fast node"},
        {"Привет 🇩🇪", "Привет 🇩🇪"},
        {"a#b", "a#b"},
        {"100%", "100%"},
        {"50%off", "50%off"},
        {"%ZZ%41", "%ZZA"},
        {"%FF%41", "%FFA"},
        {"a+b", "a+b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fragment);
        const auto profile = parseShareLink(QString::fromUtf8("vless://id@h:443?type=ws#") + QString::fromUtf8(c.fragment));
        ASSERT_TRUE(profile.has_value());
        EXPECT_EQ(profile->name(), QString::fromUtf8(c.name));
        EXPECT_EQ(profile->connection().transport, u"ws") << "the query ends at the first #";
    }
    const auto unnamed = parseShareLink(u"hy2://pw@[2a02:180:6:1::28e6]:56788#");
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->name(), u"[2a02:180:6:1::28e6]:56788");
}

} // namespace
} // namespace tarvo::subscription
