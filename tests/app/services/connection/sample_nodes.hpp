/*
 * Builds fixed node profiles for tests: each function fills a new NodeConnection and wraps it in a
 * NodeProfile. Fields that are not assigned keep their defaults, and this matters, because the
 * tests also check what is left out of the written configuration. The builder tests compare output
 * made from these nodes with golden files, so a value changed here can change those files too.
 * Other tests take a node's connection, alter a few fields and wrap it again, so they also rely on
 * the values they leave alone.
 */
#pragma once
// Nodes of each protocol and transport the configuration writer expresses, as links describe them.

#include "domain/node/node_profile.hpp"

namespace tarvo::testing {

inline node::NodeProfile vlessRealityNode() {
    node::NodeConnection c;
    c.name = QStringLiteral("Tokyo 1");
    c.host = QStringLiteral("jp1.nodes.example");
    c.port = 443;
    c.protocol = QStringLiteral("vless");
    c.uuid = QStringLiteral("8a5e1c2b-1f0d-4c1e-9b7a-3c2d1e0f9a8b");
    c.security = QStringLiteral("reality");
    c.sni = QStringLiteral("www.example.com");
    c.flow = QStringLiteral("xtls-rprx-vision");
    c.fingerprint = QStringLiteral("chrome");
    c.publicKey = QStringLiteral("jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0");
    c.shortId = QStringLiteral("6ba85179e30d4fc2");
    c.spiderX = QStringLiteral("/");
    return node::NodeProfile(c);
}

// Sets a host header but no server name, and its host is an IP address. The test of outbound forms
// starts from this node and swaps its protocol and security.
inline node::NodeProfile vlessWebSocketNode() {
    node::NodeConnection c;
    c.host = QStringLiteral("203.0.113.7");
    c.port = 8443;
    c.protocol = QStringLiteral("vless");
    c.uuid = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    c.transport = QStringLiteral("ws");
    c.security = QStringLiteral("tls");
    c.hostHeader = QStringLiteral("cdn.example.net");
    c.alpn = {QStringLiteral("http/1.1")};
    return node::NodeProfile(c);
}

inline node::NodeProfile vlessGrpcNode() {
    node::NodeConnection c;
    c.host = QStringLiteral("grpc.nodes.example");
    c.port = 2053;
    c.protocol = QStringLiteral("vless");
    c.uuid = QStringLiteral("11111111-2222-4333-8444-555555555555");
    c.transport = QStringLiteral("grpc");
    c.security = QStringLiteral("tls");
    c.sni = QStringLiteral("grpc.example.org");
    c.serviceName = QStringLiteral("tunnel");
    return node::NodeProfile(c);
}

inline node::NodeProfile vlessPlainNode() {
    node::NodeConnection c;
    // An IPv6 address is held bare, without the square brackets a link would put around it.
    c.host = QStringLiteral("2001:db8::42");
    c.port = 10086;
    c.protocol = QStringLiteral("vless");
    c.uuid = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    // Transport and security stay at their defaults, so a test can set one of them and know that
    // nothing else causes a refusal.
    return node::NodeProfile(c);
}

// No security is set here: the builder tests expect a TLS block for this protocol even when
// security says "none".
inline node::NodeProfile hysteria2Node() {
    node::NodeConnection c;
    c.host = QStringLiteral("hy.nodes.example");
    c.port = 443;
    c.protocol = QStringLiteral("hysteria2");
    c.password = QStringLiteral("correct horse battery staple");
    c.sni = QStringLiteral("hy.example.com");
    c.obfsType = QStringLiteral("salamander");
    c.obfsPassword = QStringLiteral("obfs-secret");
    c.alpn = {QStringLiteral("h3")};
    c.allowInsecure = true;
    return node::NodeProfile(c);
}

// The protocol can be passed in so that a test can give another spelling, such as capitals, with
// the other fields unchanged.
inline node::NodeProfile tuicNode(const QString &protocol = QStringLiteral("tuic")) {
    node::NodeConnection c;
    c.host = QStringLiteral("198.51.100.20");
    c.port = 8443;
    c.protocol = protocol;
    c.uuid = QStringLiteral("d1c2b3a4-9e8f-4a7b-8c6d-5e4f3a2b1c0d");
    c.password = QStringLiteral("tuic-password");
    c.congestionControl = QStringLiteral("bbr");
    c.udpRelayMode = QStringLiteral("native");
    // Two entries, so a configuration written from this node shows the list's order as well as its
    // content.
    c.alpn = {QStringLiteral("h3"), QStringLiteral("spdy/3.1")};
    return node::NodeProfile(c);
}

} // namespace tarvo::testing
