/*
 * Turns a node's connection data into a stable id and keeps what is learned about the node apart
 * from it. nodeIdentityText normalises the connection fields and passes them in a fixed order to
 * CanonicalArrayWriter, and NodeProfile::id hashes the resulting text. A change to the order, the
 * normalisation or the escaping gives existing nodes new ids. Exit and probe results are changed
 * through copyWith, which leaves the connection as it is.
 */
#include "domain/node/node_profile.hpp"

#include <QCryptographicHash>

#include <chrono>
#include <utility>

namespace tarvo::node {
namespace {

// Writes the identity array by hand rather than through a JSON library: stored selections depend
// on these exact bytes forever, so no library update may change them. Compact, texts with only
// '"', '\' and control characters escaped; everything else, non-ASCII included, as itself.
class CanonicalArrayWriter {
public:
    CanonicalArrayWriter() { _out.push_back('['); }

    void text(const QString &value) {
        separate();
        _out.push_back('"');
        for (const char c : value.toUtf8()) {
            // Bytes of non-ASCII characters are 0x80 or more and pass through unchanged; as a
            // signed char they would be negative and land in the control-character branch.
            const auto byte = static_cast<unsigned char>(c);
            switch (byte) {
            case '"': _out += "\\\""; break;
            case '\\': _out += "\\\\"; break;
            case '\b': _out += "\\b"; break;
            case '\t': _out += "\\t"; break;
            case '\n': _out += "\\n"; break;
            case '\f': _out += "\\f"; break;
            case '\r': _out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    _out += "\\u00";
                    _out.push_back(hex[byte >> 4]);
                    _out.push_back(hex[byte & 0x0f]);
                } else {
                    _out.push_back(c);
                }
            }
        }
        _out.push_back('"');
    }

    // None is written as null and an empty text as "", so the two give different ids.
    void optionalText(const std::optional<QString> &value) {
        if (value) {
            text(*value);
        } else {
            separate();
            _out += "null";
        }
    }

    void number(int value) {
        separate();
        _out += std::to_string(value);
    }

    void boolean(bool value) {
        separate();
        _out += value ? "true" : "false";
    }

    void textList(const QStringList &values) {
        separate();
        CanonicalArrayWriter nested;
        for (const QString &value : values) {
            nested.text(value);
        }
        _out += nested.finish();
    }

    // Moves the buffer out, so the writer must not be used afterwards.
    [[nodiscard]] std::string finish() {
        _out.push_back(']');
        return std::move(_out);
    }

private:
    // The constructor has already put '[' in the buffer, so a size of 1 means no element yet and
    // no comma.
    void separate() {
        if (_out.size() > 1) {
            _out.push_back(',');
        }
    }

    std::string _out;
};

QString trimmedLower(const QString &value) { return value.trimmed().toLower(); }

// None stays none, so an absent field still holds its place in the array as null.
std::optional<QString> mapped(const std::optional<QString> &value, QString (*transform)(const QString &)) {
    return value ? std::optional<QString>(transform(*value)) : std::nullopt;
}

QString lower(const QString &value) { return value.toLower(); }

} // namespace

NodeProfile::NodeProfile(NodeConnection connection) : _connection(std::move(connection)) {}

// Host and uuid are trimmed and lower-cased, while path, publicKey and passwords keep their case,
// so there a difference in case gives another id. A vless host " Node.Example " with port 443
// starts the array as ["node.example",443. Nodes that differ only in name or certificatePin get
// the same text.
std::string nodeIdentityText(const NodeConnection &c) {
    CanonicalArrayWriter writer;
    if (c.protocol.toLower() == QLatin1String("vless")) {
        writer.text(trimmedLower(c.host));
        writer.number(c.port);
        writer.text(trimmedLower(c.uuid));
        writer.text(c.encryption.toLower());
        writer.text(c.transport.toLower());
        writer.text(c.security.toLower());
        writer.optionalText(mapped(c.sni, trimmedLower));
        writer.optionalText(mapped(c.hostHeader, trimmedLower));
        writer.optionalText(c.path);
        writer.optionalText(c.flow);
        writer.optionalText(mapped(c.fingerprint, lower));
        writer.optionalText(c.publicKey);
        writer.optionalText(mapped(c.shortId, lower));
        writer.optionalText(c.spiderX);
        writer.optionalText(c.serviceName);
    } else {
        writer.text(c.protocol.toLower());
        writer.text(trimmedLower(c.host));
        writer.number(c.port);
        writer.text(trimmedLower(c.uuid));
        writer.optionalText(c.password);
        writer.optionalText(mapped(c.sni, trimmedLower));
        writer.optionalText(mapped(c.obfsType, lower));
        writer.optionalText(c.obfsPassword);
        writer.optionalText(mapped(c.congestionControl, lower));
        writer.optionalText(mapped(c.udpRelayMode, lower));
        // The order of the entries is kept, so the same list in another order gives another id.
        QStringList alpn;
        for (const QString &entry : c.alpn) {
            alpn.append(entry.toLower());
        }
        writer.textList(alpn);
        writer.boolean(c.allowInsecure);
    }
    return writer.finish();
}

QString NodeProfile::id() const {
    const std::string text = nodeIdentityText(_connection);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

// An exit field can be replaced here but not emptied. With clearProbe and a probeLatencyMs of 80,
// the copy has latency 80, no jitter and both counts at 0.
NodeProfile NodeProfile::copyWith(const NodeProfileUpdate &update) const {
    NodeProfile copy = *this;
    if (update.exitCountryCode) copy._exitCountryCode = update.exitCountryCode;
    if (update.exitIp) copy._exitIp = update.exitIp;
    if (update.exitCountryVerified) copy._exitCountryVerified = *update.exitCountryVerified;
    if (update.exitRegionUpdatedAt) copy._exitRegionUpdatedAt = update.exitRegionUpdatedAt;
    if (update.probeLatencyMs || update.clearProbe) copy._probeLatencyMs = update.probeLatencyMs;
    if (update.probeJitterMs || update.clearProbe) copy._probeJitterMs = update.probeJitterMs;
    if (update.probeSuccessCount || update.clearProbe) copy._probeSuccessCount = update.probeSuccessCount.value_or(0);
    if (update.probeAttemptCount || update.clearProbe) copy._probeAttemptCount = update.probeAttemptCount.value_or(0);
    return copy;
}

// An age of exactly 24 hours already asks for a refresh, as does a missing time or an unverified
// country.
bool NodeProfile::shouldRefreshExitRegion(Instant now) const {
    constexpr Duration freshFor = std::chrono::hours(24);
    return !(_exitCountryVerified && _exitRegionUpdatedAt && now - *_exitRegionUpdatedAt < freshFor);
}

} // namespace tarvo::node
