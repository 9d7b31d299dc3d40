/*
 * Prepares texts, file tails and metadata for diagnostics by flattening them to one line, blanking
 * control characters, replacing recognised secrets with placeholders and limiting the length.
 * text() chains cleaned(), redacted() and cut(); the order matters, since the patterns expect a
 * single line and a secret shortened before the match might no longer be recognised. identifier()
 * leaves out the redaction. metadata() filters keys and sends the values through scalar() or
 * identifier(), and readFileTail() sends the lines through text(). The only shared state is the
 * set of compiled patterns, which stays unchanged after its construction.
 */
#include "diagnostics/diagnostic_sanitizer.hpp"

#include "diagnostics/diagnostic_io.hpp"
#include "time/iso8601.hpp"

#include <QFile>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace tarvo::diagnostics {
namespace {

// White space as the patterns mean it: ASCII white space and the Unicode spaces.
#define TARVO_SPACE R"(\s\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})"
// A quote, optionally escaped with a backslash (secrets inside JSON that was itself quoted).
#define TARVO_QUOTE R"((?:\\?["']))"
// The words that name a secret; two-part words may be joined by one of "_", ".", " " or "-".
#define TARVO_JOIN R"([_. \-]?)"
#define TARVO_SECRET_WORDS                                                                         \
    "(?:password|passwd|passphrase|secret|token|uuid|authorization|cookie|private" TARVO_JOIN      \
    "key|access" TARVO_JOIN "key|refresh" TARVO_JOIN "token|credential|public" TARVO_JOIN          \
    "key|short" TARVO_JOIN "id|spider" TARVO_JOIN "x|obfs" TARVO_JOIN "password|client" TARVO_JOIN \
    "secret|device" TARVO_JOIN "key|node" TARVO_JOIN "uuid|config)"

const QString kRedacted = QStringLiteral("[REDACTED]");
constexpr QChar kEllipsis(0x2026);

// Metadata keys are dropped when their normalised form contains any of these.
constexpr std::array kDeniedKeyWords = {
    "token",      "password",  "passwd",    "passphrase",   "uuid",      "secret",
    "privatekey", "config",    "credential", "authorization", "cookie",  "publickey",
    "shortid",    "spiderx",   "obfspassword", "accesskey", "refreshtoken", "clientsecret",
    "devicekey",  "nodeuuid",
};

// Identifiers that are cleaned but never redacted when they appear as metadata keys.
constexpr std::array kIdentifierKeys = {"nodeid", "nodeidentifier", "attemptid", "incidentid"};

// The patterns, compiled once and shared by every call.
struct Patterns {
    // A control sequence: ESC, "[", parameters, intermediates and one final character, such as
    // ESC[1;31m. Other uses of ESC are left to the control-character loop in cleaned().
    QRegularExpression ansiEscape{QStringLiteral(R"(\x{1B}\[[\x{30}-\x{3F}]*[\x{20}-\x{2F}]*[\x{40}-\x{7E}])")};
    QRegularExpression userInfoInUri{
        QStringLiteral(R"(\b([a-z][a-z0-9+.\-]*://)[^)" TARVO_SPACE R"(/@]+@)"),
        QRegularExpression::CaseInsensitiveOption};
    // Covers a value made of two words. In "Authorization: Bearer abc" the general assignment
    // pattern would stop at the blank after "Bearer" and leave "abc" standing.
    QRegularExpression authorizationScheme{
        QStringLiteral("(authorization" TARVO_QUOTE "?[" TARVO_SPACE "]*[:=][" TARVO_SPACE "]*" TARVO_QUOTE
                       "?)(?:bearer|basic)[" TARVO_SPACE "]+[^" TARVO_SPACE R"("'\\,;}]+)"),
        QRegularExpression::CaseInsensitiveOption};
    // Group 2 is the opening quote, with its backslash if it has one, and the value ends where the
    // same sequence comes again. Group 1 includes that quote, so "token": "a b" becomes "token":
    // "[REDACTED]".
    QRegularExpression sensitiveQuotedAssignment{
        QStringLiteral("(" TARVO_QUOTE "?" TARVO_SECRET_WORDS TARVO_QUOTE "?[" TARVO_SPACE "]*[:=][" TARVO_SPACE
                       R"(]*(\\?["']))(.*?)\2)"),
        QRegularExpression::CaseInsensitiveOption};
    // An unquoted value runs to the next blank, comma, semicolon, closing brace or quote. The
    // lookahead refuses an escaped opening quote, whose backslash would otherwise be taken for the
    // value. The words need no boundary in front: "mytoken=abc" matches from "token" on, while
    // "tokens=3" does not match.
    QRegularExpression sensitiveAssignment{
        QStringLiteral("(" TARVO_QUOTE "?" TARVO_SECRET_WORDS TARVO_QUOTE "?)[" TARVO_SPACE "]*[:=][" TARVO_SPACE
                       R"(]*(?!\\["'])[^)" TARVO_SPACE R"(,;}"']+)"),
        QRegularExpression::CaseInsensitiveOption};
    QRegularExpression uuidValue{
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"),
        QRegularExpression::CaseInsensitiveOption};

    Patterns() {
        for (auto *pattern : {&ansiEscape, &userInfoInUri, &authorizationScheme, &sensitiveQuotedAssignment,
                              &sensitiveAssignment, &uuidValue}) {
            // Compiles the pattern now, so the first text to be sanitised does not pay for it in
            // the middle of matching.
            pattern->optimize();
        }
    }
};

#undef TARVO_SECRET_WORDS
#undef TARVO_JOIN
#undef TARVO_QUOTE
#undef TARVO_SPACE

const Patterns &patterns() {
    // A function-local static is built on the first call, and only once even if several threads
    // arrive together.
    static const Patterns shared;
    return shared;
}

bool isLineBreak(char16_t c) { return c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029; }

bool isUnsupportedControl(char16_t c) {
    // Tab (0x09) lies outside these ranges and stays; line feed and carriage return are already
    // gone when cleaned() asks.
    return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

// Steps shared by texts and identifiers: line breaks flattened, escapes and control characters
// removed.
QString cleaned(const QString &value) {
    QString flat;
    flat.reserve(value.size());
    bool inBreak = false;
    bool hasEscape = false;
    for (const QChar c : value) {
        // A run of breaks gives one blank, so a CR LF pair followed by an empty line still leaves
        // a single space.
        if (isLineBreak(c.unicode())) {
            if (!inBreak) {
                flat.append(u' ');
            }
            inBreak = true;
            continue;
        }
        inBreak = false;
        hasEscape = hasEscape || c.unicode() == 0x1B;
        flat.append(c);
    }
    flat = flat.trimmed();
    // Must come before the loop below: once ESC is a blank, the pattern no longer matches and
    // "[31m" would remain in the text.
    if (hasEscape) {
        flat.remove(patterns().ansiEscape);
    }
    for (QChar &c : flat) {
        if (isUnsupportedControl(c.unicode())) {
            c = u' ';
        }
    }
    return flat;
}

QString redacted(QString value) {
    const Patterns &p = patterns();
    // The substring tests here and below only save the cost of a regular expression that could not
    // match.
    if (value.contains(QLatin1String("://"))) {
        value.replace(p.userInfoInUri, QStringLiteral("\\1[REDACTED]@"));
    }
    if (!value.contains(u':') && !value.contains(u'=')) {
        // Every assignment needs a separator; a text without one has none to redact.
    } else {
        if (value.contains(QLatin1String("uthorization"), Qt::CaseInsensitive)) {
            // Runs ahead of the general assignment, which then finds only the placeholder:
            // "Authorization: Bearer abc" turns into "Authorization: [REDACTED]" and finally
            // "Authorization=[REDACTED]".
            value.replace(p.authorizationScheme, QStringLiteral("\\1[REDACTED]"));
        }
        value.replace(p.sensitiveQuotedAssignment, QStringLiteral("\\1[REDACTED]\\2"));
        // Leaves the result of the quoted form alone, because a value may not begin with a quote
        // here. The separator is rewritten, so "token : abc" becomes "token=[REDACTED]".
        value.replace(p.sensitiveAssignment, QStringLiteral("\\1=[REDACTED]"));
    }
    if (value.contains(u'-')) {
        // Catches a UUID that stands without a secret word before it.
        value.replace(p.uuidValue, QStringLiteral("[REDACTED_UUID]"));
    }
    return value;
}

// The ellipsis counts towards the limit: "abcdef" cut to 4 gives "abc" and the ellipsis. A limit
// of 1 has no room for both, so the ellipsis is left out.
QString cut(const QString &value, qsizetype maxLength) {
    if (value.size() <= maxLength) {
        return value;
    }
    if (maxLength <= 0) {
        return {};
    }
    if (maxLength == 1) {
        return DiagnosticSanitizer::prefix(value, 1);
    }
    return DiagnosticSanitizer::prefix(value, maxLength - 1) + kEllipsis;
}

// Lower-cases the key and drops blanks, "_", "." and "-", so "Access-Key", "access_key" and
// "accessKey" all become "accesskey". The words in kDeniedKeyWords and kIdentifierKeys must be
// written in this form to match at all.
QString normalizedKey(const QString &trimmedKey) {
    QString normalized;
    normalized.reserve(trimmedKey.size());
    for (const QChar c : trimmedKey) {
        if (!c.isSpace() && c != u'_' && c != u'.' && c != u'-') {
            normalized.append(c.toLower());
        }
    }
    return normalized;
}

template <std::size_t N>
bool containsAny(const QString &text, const std::array<const char *, N> &words) {
    for (const char *word : words) {
        if (text.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

template <std::size_t N>
bool equalsAny(const QString &text, const std::array<const char *, N> &words) {
    for (const char *word : words) {
        if (text == QLatin1String(word)) {
            return true;
        }
    }
    return false;
}

bool isBlank(const QString &line) {
    for (const QChar c : line) {
        if (!c.isSpace()) {
            return false;
        }
    }
    return true;
}

// A missing or unreadable file gives the same empty result as an empty one. With 1000 bytes in the
// file and 300 asked for, reading starts at 700; a shorter file is read whole.
QByteArray readLastBytes(const QString &path, qint64 byteCount) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 size = file.size();
    if (size > byteCount && !file.seek(size - byteCount)) {
        return {};
    }
    return file.read(std::min(size, byteCount));
}

} // namespace

// Both an unset value and a JSON null count as absent; an empty string does not.
bool DiagnosticValue::isAbsent() const noexcept {
    if (std::holds_alternative<std::monostate>(_value)) {
        return true;
    }
    const auto *json = std::get_if<json::Json>(&_value);
    return json != nullptr && json->is_null();
}

QString DiagnosticSanitizer::prefix(const QString &value, qsizetype maxLength) {
    if (value.size() <= maxLength) {
        return value;
    }
    if (maxLength <= 0) {
        return {};
    }
    qsizetype length = maxLength;
    // Keeps a character stored as two UTF-16 units whole: if the units at index 2 and 3 form a
    // pair, a limit of 3 gives 2 units. at(length) is in range because value is longer than
    // maxLength here.
    if (value.at(length - 1).isHighSurrogate() && value.at(length).isLowSurrogate()) {
        --length;
    }
    return value.left(length);
}

QString DiagnosticSanitizer::text(const QString &value, qsizetype maxLength) {
    return cut(redacted(cleaned(value)), maxLength);
}

QString DiagnosticSanitizer::identifier(const QString &value, qsizetype maxLength) {
    // Trimmed a second time because cleaned() trims before it removes escapes and blanks control
    // characters, which can leave blanks at the ends.
    return cut(cleaned(value).trimmed(), maxLength);
}

std::optional<QString> DiagnosticSanitizer::optionalText(const DiagnosticValue &value, qsizetype maxLength) {
    const QString *raw = std::get_if<QString>(&value.variant());
    // Owns the converted string that raw points to, so it must live until text() has run.
    std::optional<QString> fromJson;
    if (const auto *json = std::get_if<json::Json>(&value.variant()); json && json->is_string()) {
        fromJson = QString::fromStdString(json->get<std::string>());
        raw = &*fromJson;
    }
    // A value that is not a string, a number for example, gives no text instead of being
    // converted.
    if (raw == nullptr) {
        return std::nullopt;
    }
    QString result = text(*raw, maxLength);
    return result.isEmpty() ? std::nullopt : std::optional(std::move(result));
}

QString DiagnosticSanitizer::key(const QString &value) {
    QString result;
    const QString trimmed = value.trimmed();
    result.reserve(trimmed.size());
    bool inRun = false;
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                             u == u'_' || u == u'.' || u == u':' || u == u'/' || u == u'-';
        if (allowed) {
            result.append(c);
        } else if (!inRun) {
            // A run of other characters becomes a single "_": "a  b!c" gives "a_b_c".
            result.append(u'_');
        }
        inRun = !allowed;
    }
    // Only ASCII characters are left, so truncating cannot split a surrogate pair.
    result.truncate(kKeyLimit);
    return result;
}

std::optional<json::Json> DiagnosticSanitizer::scalar(const DiagnosticValue &value) {
    return std::visit(
        [](const auto &held) -> std::optional<json::Json> {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::monostate>) {
                return json::Json();
            } else if constexpr (std::is_same_v<Held, bool> || std::is_same_v<Held, std::int64_t>) {
                return json::Json(held);
            } else if constexpr (std::is_same_v<Held, double>) {
                // JSON has no infinity or NaN; metadata() leaves such an entry out.
                return std::isfinite(held) ? std::optional(json::Json(held)) : std::nullopt;
            } else if constexpr (std::is_same_v<Held, QString>) {
                return json::Json(text(held, kMetadataTextLimit).toStdString());
            } else if constexpr (std::is_same_v<Held, Instant>) {
                return json::Json(formatIso8601Utc(held));
            } else {
                // JSON floats and strings go round once more as double and QString, so they meet
                // the same checks as native values. Objects and arrays give nothing, since the
                // keys inside them are not examined.
                if (held.is_null() || held.is_boolean() || held.is_number_integer()) {
                    return held;
                }
                if (held.is_number_float()) {
                    return scalar(DiagnosticValue(held.template get<double>()));
                }
                if (held.is_string()) {
                    return scalar(DiagnosticValue(QString::fromStdString(held.template get<std::string>())));
                }
                return std::nullopt;
            }
        },
        value.variant());
}

json::Json DiagnosticSanitizer::metadata(const DiagnosticMetadata &entries) {
    json::Json result = json::Json::object();
    for (const auto &[rawKey, value] : entries) {
        // Counts the keys kept so far, not the entries seen, so dropped entries do not use up the
        // limit.
        if (result.size() >= static_cast<std::size_t>(kMetadataEntryLimit)) {
            break;
        }
        const QString trimmed = rawKey.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        const QString normalized = normalizedKey(trimmed);
        // A part of the key is enough: "tokenCount" normalises to "tokencount" and is dropped.
        if (containsAny(normalized, kDeniedKeyWords)) {
            continue;
        }
        std::optional<json::Json> cleanedValue;
        const auto *textValue = std::get_if<QString>(&value.variant());
        const auto *jsonValue = std::get_if<json::Json>(&value.variant());
        // Keeps these identifiers readable: a UUID under "node_id" stays, where scalar() would
        // make it [REDACTED_UUID]. A value that is not a string still goes to scalar().
        if (equalsAny(normalized, kIdentifierKeys) && (textValue || (jsonValue && jsonValue->is_string()))) {
            const QString id = textValue ? *textValue : QString::fromStdString(jsonValue->get<std::string>());
            cleanedValue = json::Json(identifier(id, kMetadataTextLimit).toStdString());
        } else {
            cleanedValue = scalar(value);
        }
        if (cleanedValue) {
            // Different raw keys can meet here: "a b" and "a!b" both become "a_b", and the later
            // value wins.
            result[key(trimmed).toStdString()] = std::move(*cleanedValue);
        }
    }
    return result;
}

DiagnosticMetadata DiagnosticSanitizer::entriesOf(const json::Json &object) {
    DiagnosticMetadata entries;
    // Anything but an object yields no entries. Values are taken over as they are; nested ones are
    // dropped once scalar() sees them.
    if (object.is_object()) {
        for (const auto &[name, value] : object.items()) {
            entries.emplace_back(QString::fromStdString(name), DiagnosticValue(value));
        }
    }
    return entries;
}

QCoro::Task<QStringList> DiagnosticSanitizer::readFileTail(QString path, qint64 byteCount) {
    if (path.trimmed().isEmpty() || byteCount <= 0) {
        co_return QStringList();
    }
    try {
        auto reading = io::onWorker([path, byteCount] { return readLastBytes(path, byteCount); });
        const QByteArray bytes = co_await reading;
        QStringList lines;
        // Split before text() is applied, since cleaned() would flatten the line breaks.
        for (QString line : QString::fromUtf8(bytes).split(u'\n')) {
            if (line.endsWith(u'\r')) {
                line.chop(1);
            }
            if (!isBlank(line)) {
                lines.append(text(line));
            }
        }
        // Blank lines are already gone, so the limit counts lines with content, and the last ones
        // are kept.
        if (lines.size() > kTailLineLimit) {
            lines = lines.mid(lines.size() - kTailLineLimit);
        }
        co_return lines;
    } catch (...) {
        // A failure while reading or cleaning ends in an empty list, which the caller cannot tell
        // from an empty file.
        co_return QStringList();
    }
}

} // namespace tarvo::diagnostics
