#include "services/subscription/share_link.hpp"

#include <QHash>
#include <QHostAddress>
#include <QStringDecoder>

#include <algorithm>

namespace tarvo::subscription {
namespace {

using node::NodeConnection;
using node::NodeProfile;

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The byte of a valid escape "%XX" at `at`, or -1.
int escapeAt(QStringView text, qsizetype at) {
    if (at + 2 >= text.size() || text[at] != u'%') {
        return -1;
    }
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::optional<QString> strictUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Decodes percent escapes as UTF-8; none when an escape is malformed or the bytes are not UTF-8.
// In form encoding "+" stands for a space.
std::optional<QString> percentDecode(QStringView text, bool formEncoded) {
    QByteArray bytes;
    qsizetype literalStart = 0;
    const auto flushLiteral = [&](qsizetype end) { bytes.append(text.mid(literalStart, end - literalStart).toUtf8()); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            const int byte = escapeAt(text, i);
            if (byte < 0) {
                return std::nullopt;
            }
            flushLiteral(i);
            bytes.append(static_cast<char>(byte));
            i += 2;
            literalStart = i + 1;
        } else if (c == u'+' && formEncoded) {
            flushLiteral(i);
            bytes.append(' ');
            literalStart = i + 1;
        }
    }
    flushLiteral(text.size());
    return strictUtf8(bytes);
}

// The length of the UTF-8 sequence that `lead` starts (1 for a byte that starts none).
int sequenceLength(unsigned char lead) {
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc0) return 2;
    return 1;
}

// A link's name: escapes decoded where they form UTF-8, anything else (a stray "%", bytes that
// are not UTF-8) kept as written, so a badly written name never costs the node.
QString decodeName(QStringView text) {
    QString name;
    qsizetype i = 0;
    while (i < text.size()) {
        const int lead = escapeAt(text, i);
        if (lead < 0) {
            name.append(text[i]);
            ++i;
            continue;
        }
        QByteArray sequence;
        qsizetype next = i;
        for (int n = sequenceLength(static_cast<unsigned char>(lead)); n > 0; --n, next += 3) {
            const int byte = escapeAt(text, next);
            if (byte < 0) break;
            sequence.append(static_cast<char>(byte));
        }
        const std::optional<QString> decoded =
            sequence.size() == sequenceLength(static_cast<unsigned char>(lead)) ? strictUtf8(sequence) : std::nullopt;
        if (decoded && !decoded->isEmpty()) {
            name.append(*decoded);
            i = next;
        } else {
            name.append(text.mid(i, 3));
            i += 3;
        }
    }
    return name;
}

// Characters the generic syntax never allows in a user info or a host.
bool isForbiddenInAuthority(QChar c) {
    return c.unicode() <= 0x20 || c.unicode() == 0x7f || QStringView(u"\"<>\\^`{|}[]").contains(c);
}

// A decoded host name: letters (also beyond ASCII), digits, "-", "_" and ".". Anything else (a
// quote, a line end, a NUL, a ":" or "/") would reach the core's configuration and the node's
// name as part of the host.
bool isHostName(const QString &host) {
    for (const QChar c : host) {
        if (!c.isLetterOrNumber() && c != u'-' && c != u'_' && c != u'.') return false;
    }
    return true;
}

bool escapesValid(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%') {
            if (escapeAt(text, i) < 0) return false;
            i += 2;
        }
    }
    return true;
}

// The parts of "user@host:port/path?query#fragment" by the generic URI syntax.
struct LinkParts {
    QStringView userInfo;
    QString host; // decoded, lower-case; an IPv6 literal without brackets
    std::optional<int> port;
    QStringView query;
    QStringView fragment;
};

std::optional<LinkParts> splitLink(QStringView rest) {
    LinkParts parts;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        parts.fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        parts.query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    QStringView authority = rest;
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        authority = rest.left(slash);
        if (!escapesValid(rest.mid(slash))) return std::nullopt;
    }
    if (!escapesValid(parts.query)) return std::nullopt;

    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        parts.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        for (const QChar c : parts.userInfo) {
            if (isForbiddenInAuthority(c)) return std::nullopt;
        }
        if (!escapesValid(parts.userInfo)) return std::nullopt;
    }

    QStringView portText;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) return std::nullopt;
        const QString literal = authority.mid(1, close - 1).toString();
        QHostAddress address;
        // The address parser stops at a NUL and takes a zone, so the literal's own characters are
        // checked too: nothing but the hexadecimal, ":" and "." of an address reaches the host.
        const bool addressCharacters = std::all_of(literal.begin(), literal.end(), [](QChar c) {
            return c == u':' || c == u'.' || hexValue(c) >= 0;
        });
        if (!addressCharacters || !address.setAddress(literal) || address.protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
        parts.host = literal.toLower();
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) return std::nullopt;
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        QStringView host = authority;
        if (const qsizetype colon = authority.indexOf(u':'); colon >= 0) {
            host = authority.left(colon);
            hasPort = true;
            portText = authority.mid(colon + 1);
        }
        for (const QChar c : host) {
            if (isForbiddenInAuthority(c)) return std::nullopt;
        }
        const std::optional<QString> decoded = percentDecode(host, false);
        if (!decoded || !isHostName(*decoded)) return std::nullopt;
        parts.host = decoded->toLower();
    }
    if (hasPort && !portText.isEmpty()) {
        int port = 0;
        for (const QChar c : portText) {
            if (c.unicode() < '0' || c.unicode() > '9' || port > 65535) return std::nullopt;
            port = port * 10 + (c.unicode() - '0');
        }
        if (port > 65535) return std::nullopt;
        parts.port = port;
    }
    return parts;
}

// Query parameters in form encoding: names lower-cased, the last value of a name counts, a
// parameter without "=" has the empty value. None when an escape is malformed.
std::optional<QHash<QString, QString>> queryParameters(QStringView query) {
    QHash<QString, QString> parameters;
    for (const QStringView part : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        const auto name = percentDecode(equals < 0 ? part : part.left(equals), true);
        const auto value = percentDecode(equals < 0 ? QStringView() : part.mid(equals + 1), true);
        if (!name || !value) return std::nullopt;
        parameters.insert(name->toLower(), *value);
    }
    return parameters;
}

class Parameters {
public:
    explicit Parameters(QHash<QString, QString> values) : _values(std::move(values)) {}

    // The value, or `fallback` when the parameter is missing (an empty value is kept).
    [[nodiscard]] QString textOr(const QString &name, const QString &fallback) const {
        return _values.value(name, fallback);
    }
    [[nodiscard]] bool has(const QString &name) const { return _values.contains(name); }
    // The value; none when missing or empty.
    [[nodiscard]] std::optional<QString> present(const QString &name) const {
        const QString value = _values.value(name);
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    [[nodiscard]] QStringList list(const QString &name) const {
        QStringList entries;
        for (const QString &part : _values.value(name).split(u',')) {
            if (const QString entry = part.trimmed(); !entry.isEmpty()) entries.append(entry);
        }
        return entries;
    }
    [[nodiscard]] bool flag(const QString &name) const {
        const QString value = _values.value(name).toLower();
        return value == u"1" || value == u"true" || value == u"yes";
    }

private:
    QHash<QString, QString> _values;
};

enum class Scheme { vless, hysteria2, tuic };

std::optional<Scheme> schemeOf(const QString &text) {
    if (text == u"vless") return Scheme::vless;
    if (text == u"hysteria2" || text == u"hy2") return Scheme::hysteria2;
    if (text == u"tuic") return Scheme::tuic;
    return std::nullopt;
}

// Fills the scheme's fields; false when the link lacks what the scheme requires.
bool readVless(NodeConnection &c, const QString &userInfo, const Parameters &p) {
    if (userInfo.isEmpty()) return false;
    c.protocol = QStringLiteral("vless");
    c.uuid = userInfo;
    c.encryption = p.textOr(QStringLiteral("encryption"), QStringLiteral("none"));
    c.transport = p.textOr(QStringLiteral("type"), QStringLiteral("tcp"));
    // Security words compare without case; stored in lower case, "TLS" is written as TLS.
    c.security = p.textOr(QStringLiteral("security"), QStringLiteral("none")).toLower();
    c.hostHeader = p.present(QStringLiteral("host"));
    c.path = p.present(QStringLiteral("path"));
    c.flow = p.present(QStringLiteral("flow"));
    c.fingerprint = p.present(QStringLiteral("fp"));
    c.publicKey = p.present(QStringLiteral("pbk"));
    c.shortId = p.present(QStringLiteral("sid"));
    c.spiderX = p.present(QStringLiteral("spx"));
    c.serviceName = p.present(QStringLiteral("servicename"));
    return true;
}

void readTlsOverUdp(NodeConnection &c, const Parameters &p) {
    c.encryption = QStringLiteral("none");
    c.transport = QStringLiteral("udp");
    c.security = QStringLiteral("tls");
    c.alpn = p.list(QStringLiteral("alpn"));
    // A pinned certificate must never turn into "accept any certificate": the core cannot check
    // the pin, so such a node fails the ordinary certificate check instead. A pin parameter of any
    // value counts, the empty one too.
    c.allowInsecure = p.flag(QStringLiteral("insecure")) && !p.has(QStringLiteral("pinsha256"));
}

bool readHysteria2(NodeConnection &c, const QString &userInfo, const Parameters &p) {
    if (userInfo.isEmpty()) return false;
    c.protocol = QStringLiteral("hysteria2");
    c.password = userInfo;
    c.obfsType = p.present(QStringLiteral("obfs"));
    c.obfsPassword = p.present(QStringLiteral("obfs-password"));
    readTlsOverUdp(c, p);
    return true;
}

bool readTuic(NodeConnection &c, const QString &userInfo, const Parameters &p) {
    const qsizetype colon = userInfo.indexOf(u':');
    if (colon <= 0 || colon == userInfo.size() - 1) return false;
    c.protocol = QStringLiteral("tuic");
    c.uuid = userInfo.left(colon);
    c.password = userInfo.mid(colon + 1);
    c.congestionControl = p.present(QStringLiteral("congestion_control"));
    c.udpRelayMode = p.present(QStringLiteral("udp_relay_mode"));
    readTlsOverUdp(c, p);
    return true;
}

} // namespace

std::optional<NodeProfile> parseShareLink(QStringView link) {
    const qsizetype separator = link.indexOf(u"://");
    if (separator <= 0) return std::nullopt;
    const std::optional<Scheme> scheme = schemeOf(link.left(separator).toString().toLower());
    if (!scheme) return std::nullopt;
    const std::optional<LinkParts> parts = splitLink(link.mid(separator + 3));
    if (!parts || parts->host.isEmpty()) return std::nullopt;

    // Hysteria 2 defines 443 as its default port; the other schemes have none.
    const int port = parts->port.value_or(*scheme == Scheme::hysteria2 ? 443 : 0);
    if (port <= 0) return std::nullopt;

    // The user info is decoded before the tuic separator is looked for, so "%3A" separates too.
    const std::optional<QString> userInfo = percentDecode(parts->userInfo, false);
    auto parameters = queryParameters(parts->query);
    if (!userInfo || !parameters) return std::nullopt;
    const Parameters p(std::move(*parameters));

    NodeConnection c;
    c.host = parts->host;
    c.port = port;
    c.sni = p.present(QStringLiteral("sni"));
    c.certificatePin = p.present(QStringLiteral("pinsha256"));
    bool complete = false;
    switch (*scheme) {
    case Scheme::vless: complete = readVless(c, *userInfo, p); break;
    case Scheme::hysteria2: complete = readHysteria2(c, *userInfo, p); break;
    case Scheme::tuic: complete = readTuic(c, *userInfo, p); break;
    }
    if (!complete) return std::nullopt;

    const QString hostForName = c.host.contains(u':') ? u'[' + c.host + u']' : c.host;
    c.name = parts->fragment.isEmpty() ? hostForName + u':' + QString::number(port) : decodeName(parts->fragment);
    return NodeProfile(std::move(c));
}

} // namespace tarvo::subscription
