/*
 * Decides whether a subscription text is a plain list of links or Base64, decodes it in the second
 * case, and then reads it line by line. Lines that are not usable links are skipped, while a bad
 * encoding fails the whole text.
 */
#include "services/subscription/subscription_service.hpp"

#include "base/errors/app_exception.hpp"
#include "services/subscription/share_link.hpp"
#include "services/subscription/subscription_exception.hpp"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace tarvo::subscription {
namespace {

bool isPlainList(const QString &text) {
    static const QRegularExpression supportedLink(
        QStringLiteral("^\\s*(?:vless|hysteria2|hy2|tuic)://"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    // ":" is in no Base64 alphabet, so a text with "://" is a list of links, supported or not.
    return supportedLink.match(text).hasMatch() || text.contains(QStringLiteral("://"));
}

// Base64 in the standard or URL-safe alphabet, with percent-escaped alphabet characters, white
// space anywhere and optional padding, holding UTF-8 text.
QString decodeBase64Text(const QString &text) {
    QByteArray normalised;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace()) {
            continue;
        }
        // NUL marks a character that cannot be Base64, such as one beyond ASCII. A "%" that starts
        // none of the known escapes stays as it is and is refused by the strict decoder below.
        char ascii = c.unicode() <= 0x7f ? static_cast<char>(c.unicode()) : '\0';
        if (c == u'%' && i + 2 < text.size()) {
            const QString escape = text.mid(i + 1, 2).toUpper();
            const char escaped = escape == u"2B"   ? '+'
                                 : escape == u"2F" ? '/'
                                 : escape == u"3D" ? '='
                                 : escape == u"2D" ? '-'
                                 : escape == u"5F" ? '_'
                                                   : '\0';
            if (escaped != '\0') {
                ascii = escaped;
                // Together with the loop's own step this passes the whole escape, so "%2B" or
                // "%2b" adds a single "+".
                i += 2;
            }
        }
        if (ascii == '\0') {
            throw FormatException(QStringLiteral("the subscription is not valid Base64"));
        }
        normalised.append(ascii == '-' ? '+' : ascii == '_' ? '/' : ascii);
    }
    // Padding is dropped first and worked out anew, so missing or surplus "=" at the end does no
    // harm.
    while (normalised.endsWith('=')) {
        normalised.chop(1);
    }
    // One character left over holds only 6 bits, less than a byte, so no valid text has this
    // length.
    if (normalised.size() % 4 == 1) {
        throw FormatException(QStringLiteral("the subscription is not valid Base64"));
    }
    // 6 characters get two "=", 7 get one; for 8 the outer remainder turns 4 into 0.
    normalised.append(QByteArray((4 - normalised.size() % 4) % 4, '='));
    const auto decoded = QByteArray::fromBase64Encoding(normalised, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw FormatException(QStringLiteral("the subscription is not valid Base64"));
    }
    // Stateless, so a sequence cut off at the end counts as an error instead of waiting for more
    // bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = utf8.decode(*decoded);
    if (utf8.hasError()) {
        throw FormatException(QStringLiteral("the subscription is not UTF-8 text"));
    }
    return result;
}

} // namespace

std::vector<node::NodeProfile> SubscriptionService::parse(const QString &input) const {
    QString text = input;
    // Removes the first byte order mark wherever it stands. Trimming would leave it, and the
    // Base64 branch would then refuse the text.
    if (const qsizetype mark = text.indexOf(QChar(0xFEFF)); mark >= 0) {
        text.remove(mark, 1);
    }
    text = text.trimmed();
    // Empty input takes this branch as well, decodes to empty text and ends in `noNodes`.
    if (!isPlainList(text)) {
        text = decodeBase64Text(text);
    }

    std::vector<node::NodeProfile> profiles;
    QSet<QString> seen;
    // The lines are views into `text`, which must stay unchanged during the loop.
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        std::optional<node::NodeProfile> profile = parseShareLink(line.trimmed());
        if (!profile) {
            continue;
        }
        // The first profile with an identity wins; later ones are dropped, even if their names
        // differ from it.
        if (const QString id = profile->id(); !seen.contains(id)) {
            seen.insert(id);
            profiles.push_back(std::move(*profile));
        }
    }
    if (profiles.empty()) {
        throw SubscriptionException(SubscriptionError::noNodes);
    }
    return profiles;
}

} // namespace tarvo::subscription
