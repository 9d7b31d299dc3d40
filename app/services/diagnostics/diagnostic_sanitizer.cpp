#include "services/diagnostics/diagnostic_sanitizer.hpp"

#include "services/diagnostics/diagnostic_io.hpp"
#include "base/time/iso8601.hpp"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>

namespace tarvo::diagnostics {
namespace {

// White space as the patterns mean it: ASCII white space and the Unicode spaces.
#define TARVO_SPACE R"(\s\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})"
// A quote, optionally escaped with backslashes (secrets inside JSON that was itself quoted, once
// or more).
#define TARVO_QUOTE R"((?:\\*["']))"
// The end of an unquoted value.
#define TARVO_VALUE_END TARVO_SPACE R"(,;}"')"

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

// The secret words of assignments; a two-part word is written together or with one joiner.
constexpr std::array kSecretWords = {"password", "passwd", "passphrase", "secret", "token",
                                     "uuid",     "authorization", "cookie", "credential", "config"};
constexpr std::pair<const char *, const char *> kTwoPartSecretWords[] = {
    {"private", "key"}, {"access", "key"},     {"refresh", "token"}, {"public", "key"},  {"short", "id"},
    {"spider", "x"},    {"obfs", "password"}, {"client", "secret"}, {"device", "key"}, {"node", "uuid"}};
constexpr std::array kWordJoiners = {"", "_", ".", " ", "-"};

// The patterns, compiled once and shared by every call.
struct Patterns {
    QRegularExpression ansiEscape{QStringLiteral(R"(\x{1B}\[[\x{30}-\x{3F}]*[\x{20}-\x{2F}]*[\x{40}-\x{7E}])")};
    // A cookie header's value: every pair, up to the end of the value.
    QRegularExpression cookieValue{
        QStringLiteral("(cookie" TARVO_QUOTE "?[" TARVO_SPACE "]*[:=][" TARVO_SPACE R"(]*)(?!\\+["'])[^)"
                       TARVO_VALUE_END "]+(?:;[" TARVO_SPACE "]*[^" TARVO_VALUE_END "]+)*"),
        QRegularExpression::CaseInsensitiveOption};

    Patterns() {
        for (auto *pattern : {&ansiEscape, &cookieValue}) {
            pattern->optimize();
        }
    }
};

#undef TARVO_VALUE_END
#undef TARVO_QUOTE
#undef TARVO_SPACE

const Patterns &patterns() {
    static const Patterns shared;
    return shared;
}

bool isLineBreak(char16_t c) { return c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029; }

bool isUnsupportedControl(char16_t c) {
    return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

bool isSpaceChar(char16_t c) {
    if (c > u' ' && c < 0x85) {
        return false; // printable ASCII, the common case, first
    }
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

QString trimmedText(const QString &value) {
    const char16_t *data = reinterpret_cast<const char16_t *>(value.constData());
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && isSpaceChar(data[begin])) {
        ++begin;
    }
    while (end > begin && isSpaceChar(data[end - 1])) {
        --end;
    }
    return begin == 0 && end == value.size() ? value : value.mid(begin, end - begin);
}

// The end of the run of characters from `at` that `belongs` takes.
template <typename Belongs>
qsizetype runEnd(const char16_t *text, qsizetype size, qsizetype at, Belongs belongs) {
    while (at < size && belongs(text[at])) {
        ++at;
    }
    return at;
}

// A text built from a source left to right: pieces of the source kept, others replaced.
class Splice {
public:
    explicit Splice(const QString &source) : _source(source) {}

    // Keeps the source up to `from`, and puts `replacement` in place of the source from there
    // up to `resume`.
    void replace(qsizetype from, qsizetype resume, QStringView replacement) {
        if (!_changed) {
            _result.reserve(_source.size() + replacement.size());
        }
        _result += QStringView(_source).mid(_copied, from - _copied);
        _result += replacement;
        _copied = resume;
        _changed = true;
    }
    // Where the source is next kept from.
    [[nodiscard]] qsizetype copied() const { return _copied; }

    [[nodiscard]] QString finish() {
        if (!_changed) {
            return _source;
        }
        _result += QStringView(_source).mid(_copied);
        return std::move(_result);
    }

private:
    const QString &_source;
    QString _result;
    qsizetype _copied = 0;
    bool _changed = false;
};

// `value` with every lone surrogate replaced by U+FFFD, one code unit for one.
QString withValidUtf16(const QString &value) {
    if (QStringView(value).isValidUtf16()) {
        return value;
    }
    QString valid = value;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        const bool paired = c.isHighSurrogate()  ? i + 1 < value.size() && value.at(i + 1).isLowSurrogate()
                            : c.isLowSurrogate() ? i > 0 && value.at(i - 1).isHighSurrogate()
                                                 : true;
        if (!paired) {
            valid[i] = QChar::ReplacementCharacter;
        }
    }
    return valid;
}

// Every match of `pattern`, from the left, with what follows its first group (the whole match
// when it has none) replaced by `replacement`. The pattern reads the text with its lone
// surrogates as U+FFFD: it matches only valid UTF-16, and would otherwise fail on the whole text
// for one broken character anywhere in it.
QString replaceMatches(const QString &value, const QRegularExpression &pattern, QStringView replacement) {
    Splice splice(value);
    for (auto matches = pattern.globalMatch(withValidUtf16(value)); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        const qsizetype kept = pattern.captureCount() > 0 ? match.capturedEnd(1) : match.capturedStart();
        splice.replace(kept, match.capturedEnd(), replacement);
    }
    return splice.finish();
}

// Steps shared by texts and identifiers: line breaks flattened, escapes and control characters
// removed. One pass over the characters unless the text holds an escape.
QString cleaned(const QString &value) {
    const auto *in = reinterpret_cast<const char16_t *>(value.constData());
    // Without branches, so that the compiler tests many characters at once.
    unsigned special = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = in[i];
        // TAB is the one control character that stays as it is.
        special |= unsigned(c < 0x20) & unsigned(c != u'\t');
        special |= unsigned(static_cast<char16_t>(c - 0x7F) <= 0x9F - 0x7F) | unsigned((c | 1) == 0x2029);
    }
    if (special == 0) {
        return trimmedText(value);
    }
    QString flat(value.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(flat.data());
    qsizetype length = 0;
    bool inBreak = false;
    bool hasEscape = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = in[i];
        if (isLineBreak(c)) {
            if (!inBreak) {
                out[length++] = u' ';
            }
            inBreak = true;
            continue;
        }
        inBreak = false;
        hasEscape = hasEscape || c == 0x1B;
        out[length++] = c;
    }
    flat.truncate(length);
    flat = trimmedText(flat);
    if (hasEscape) {
        flat = replaceMatches(flat, patterns().ansiEscape, {});
    }
    char16_t *chars = reinterpret_cast<char16_t *>(flat.data());
    for (qsizetype i = 0; i < flat.size(); ++i) {
        if (isUnsupportedControl(chars[i])) {
            chars[i] = u' ';
        }
    }
    return flat;
}

// Every spelling of the secret words (two-part words with each joiner) in a trie read from the
// last letter back: one walk back from an end meets every spelling that ends there, the longest
// last, and stops at the first character that no spelling has in that place.
class SecretSpellings {
public:
    SecretSpellings() {
        for (const char *word : kSecretWords) {
            _spellings.emplace_back(word, word + std::strlen(word));
        }
        for (const auto &[first, second] : kTwoPartSecretWords) {
            for (const char *joiner : kWordJoiners) {
                const std::string word = std::string(first) + joiner + second;
                _spellings.emplace_back(word.begin(), word.end());
            }
        }
        for (const std::u16string &spelling : _spellings) {
            std::size_t node = 0;
            for (auto c = spelling.rbegin(); c != spelling.rend(); ++c) {
                if (_nodes[node].next[kSlots[*c]] == 0) {
                    _nodes[node].next[kSlots[*c]] = static_cast<std::uint16_t>(_nodes.size());
                    _nodes.emplace_back();
                }
                node = _nodes[node].next[kSlots[*c]];
            }
            _nodes[node].spelling = &spelling;
        }
    }

    // The longest spelling that ends at `end` and starts at `from` or later (ASCII letters
    // compared without case); null when there is none.
    [[nodiscard]] const std::u16string *longestEndingAt(const char16_t *text, qsizetype end, qsizetype from) const {
        const std::u16string *longest = nullptr;
        std::size_t node = 0;
        for (qsizetype at = end - 1; at >= from; --at) {
            const char16_t c = asciiLower(text[at]);
            node = c < kSlots.size() && kSlots[c] != 0 ? _nodes[node].next[kSlots[c]] : 0;
            if (node == 0) {
                break;
            }
            longest = _nodes[node].spelling ? _nodes[node].spelling : longest;
        }
        return longest;
    }

private:
    // The characters of the spellings, lower-case letters and the joiners, numbered from 1.
    static constexpr std::array<std::uint8_t, 128> kSlots = [] {
        std::array<std::uint8_t, 128> numbers{};
        std::uint8_t next = 1;
        for (char c = 'a'; c <= 'z'; ++c) {
            numbers[static_cast<unsigned char>(c)] = next++;
        }
        for (const char c : {'_', '.', ' ', '-'}) {
            numbers[static_cast<unsigned char>(c)] = next++;
        }
        return numbers;
    }();
    static constexpr std::size_t kSlotCount = 1 + 26 + 4;

    struct Node {
        std::array<std::uint16_t, kSlotCount> next{};
        const std::u16string *spelling = nullptr;
    };
    std::deque<std::u16string> _spellings; // a deque, so that the nodes' pointers stay valid
    std::vector<Node> _nodes{1};
};

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

// The longest spelling of a secret word that ends at `end` and starts at `from` or later (ASCII
// letters compared without case); null when there is none.
const std::u16string *secretWordEndingAt(const char16_t *text, qsizetype end, qsizetype from) {
    static const SecretSpellings spellings;
    return spellings.longestEndingAt(text, end, from);
}

// The lead of a secret assignment whose separator (":" or "=") stands at `separator`: an optional
// quote, a secret word and an optional (escaped) quote, then white space up to the separator;
// the whole lead at `from` or later. Gives where its word starts, the end of the lead and the word.
struct AssignmentLead {
    qsizetype start;
    qsizetype end;
    const std::u16string *word;
};

std::optional<AssignmentLead> assignmentLead(const char16_t *text, qsizetype separator, qsizetype from) {
    qsizetype end = separator;
    while (end > from && isSpaceChar(text[end - 1])) {
        --end;
    }
    qsizetype wordEnd = end;
    const std::u16string *word = secretWordEndingAt(text, wordEnd, from);
    if (!word && end > from && isQuote(text[end - 1])) {
        wordEnd = end - 1;
        while (wordEnd > from && text[wordEnd - 1] == u'\\') {
            --wordEnd;
        }
        word = secretWordEndingAt(text, wordEnd, from);
    }
    if (!word) {
        return std::nullopt;
    }
    return AssignmentLead{wordEnd - static_cast<qsizetype>(word->size()), end, word};
}

bool isSeparator(char16_t c) { return c == u':' || c == u'='; }

qsizetype skipSpaces(const char16_t *text, qsizetype size, qsizetype at) {
    while (at < size && isSpaceChar(text[at])) {
        ++at;
    }
    return at;
}

// Walks the secret assignments of `value` from left to right, as a global pattern replacement
// does: `redact` is given the separator, the lead's end and the splice, and either declines
// (none) or puts its replacements into the splice and answers the end of the matched text.
template <typename Redact>
QString replaceAssignments(const QString &value, Redact redact) {
    const auto *text = reinterpret_cast<const char16_t *>(value.constData());
    const qsizetype size = value.size();
    Splice splice(value);
    for (qsizetype at = 0; at < size; ++at) {
        if (!isSeparator(text[at])) {
            continue;
        }
        const auto lead = assignmentLead(text, at, splice.copied());
        if (!lead) {
            continue;
        }
        if (const std::optional<qsizetype> matchEnd = redact(text, size, at, lead->end, splice)) {
            at = *matchEnd - 1;
        }
    }
    return splice.finish();
}

// The length of the quote that opens a value at `at`, backslashes that escape it included; 0 when
// no quote opens there.
qsizetype openingQuoteLength(const char16_t *text, qsizetype size, qsizetype at) {
    qsizetype quote = at;
    while (quote < size && text[quote] == u'\\') {
        ++quote;
    }
    return quote < size && isQuote(text[quote]) ? quote - at + 1 : 0;
}

// The end of a quoted value that opens at `open`: the next quote of the same kind that its own
// level of escaping leaves unescaped, so that a backslash-escaped quote inside a JSON text does not
// end the value. A value opened by an escaped quote (JSON inside a JSON text) ends at the next
// escaped quote whose backslash is not itself escaped; one opened by a quote escaped more deeply
// (JSON escaped twice) ends where the same escaped quote comes again, not escaped any further.
// -1 when the value runs to the end of the text.
qsizetype closingQuote(const char16_t *text, qsizetype size, qsizetype open, qsizetype quoteLength) {
    if (quoteLength > 2) {
        const QStringView opening(text + open, quoteLength);
        for (qsizetype at = open + quoteLength; at + quoteLength <= size; ++at) {
            if (text[at - 1] != u'\\' && QStringView(text + at, quoteLength) == opening) {
                return at;
            }
        }
        return -1;
    }
    const char16_t quote = text[open + quoteLength - 1];
    qsizetype at = open + quoteLength;
    while (at < size) {
        if (text[at] != u'\\') {
            if (quoteLength == 1 && text[at] == quote) {
                return at;
            }
            ++at;
        } else if (quoteLength == 2 && at + 1 < size && text[at + 1] == quote) {
            return at;
        } else if (quoteLength == 2 && at + 1 < size && text[at + 1] == u'\\') {
            // An escaped backslash escapes what follows it in the inner text.
            at += 2;
            at += at < size && text[at] == u'\\' ? 2 : 1;
        } else {
            at += 2;
        }
    }
    return -1;
}

bool endsUnquotedValue(char16_t c) {
    return isSpaceChar(c) || c == u',' || c == u';' || c == u'}' || isQuote(c);
}

bool opensList(char16_t c) { return c == u'[' || c == u'{'; }
bool closesList(char16_t c) { return c == u']' || c == u'}'; }

// Whether a list or map opens at `at`: "[REDACTED]", which an earlier step left, opens none.
bool listOpensAt(const char16_t *text, qsizetype size, qsizetype at) {
    return at < size && opensList(text[at]) && !QStringView(text + at, size - at).startsWith(kRedacted);
}

// The close of a list or map that opens at `open`: the "]" or "}" that brings its depth back to
// none, texts inside skipped whole; -1 when it runs to the end of the text.
qsizetype closingBracket(const char16_t *text, qsizetype size, qsizetype open) {
    qsizetype depth = 0;
    qsizetype at = open;
    while (at < size) {
        const char16_t c = text[at];
        if (opensList(c) || closesList(c)) {
            depth += opensList(c) ? 1 : -1;
            if (depth == 0) {
                return at;
            }
            ++at;
        } else if (c == u'\\' || isQuote(c)) {
            qsizetype quote = at;
            while (quote < size && text[quote] == u'\\') {
                ++quote;
            }
            if (quote == size || !isQuote(text[quote])) {
                at = quote;
                continue;
            }
            const qsizetype quoteLength = quote - at + 1;
            const qsizetype close = closingQuote(text, size, at, quoteLength);
            if (close < 0) {
                return -1;
            }
            at = close + quoteLength;
        } else {
            ++at;
        }
    }
    return -1;
}

// `key: "value"`: the quoted value becomes [REDACTED]; so do the items of a list or map,
// `key: [...]` or `key: {...}`, whose brackets stay.
QString withoutQuotedSecrets(const QString &value) {
    return replaceAssignments(value, [](const char16_t *text, qsizetype size, qsizetype separator, qsizetype,
                                        Splice &splice) -> std::optional<qsizetype> {
        const qsizetype open = skipSpaces(text, size, separator + 1);
        if (listOpensAt(text, size, open)) {
            const qsizetype close = closingBracket(text, size, open);
            if (close < 0) {
                splice.replace(open + 1, size, kRedacted); // a list cut off before its end
                return size;
            }
            splice.replace(open + 1, close, kRedacted);
            // What is glued to the close ("[x]rest") is part of the same value.
            const qsizetype end = runEnd(text, size, close + 1, [](char16_t c) { return !endsUnquotedValue(c); });
            if (end > close + 1) {
                splice.replace(close + 1, end, {});
            }
            return end;
        }
        const qsizetype quoteLength = openingQuoteLength(text, size, open);
        if (quoteLength == 0) {
            return std::nullopt;
        }
        // The closing quote, written as the opening one, stays; the value may be cut off before it.
        const qsizetype close = closingQuote(text, size, open, quoteLength);
        splice.replace(open + quoteLength, close < 0 ? size : close, kRedacted);
        return close < 0 ? size : close + quoteLength;
    });
}

// `key: value`: the separator and the value become "=[REDACTED]". The value ends before the
// next secret assignment it runs into, which is then redacted on its own. Lists and maps were
// redacted with the quoted values.
QString withoutUnquotedSecrets(const QString &value) {
    return replaceAssignments(value, [](const char16_t *text, qsizetype size, qsizetype separator, qsizetype leadEnd,
                                        Splice &splice) -> std::optional<qsizetype> {
        const qsizetype start = skipSpaces(text, size, separator + 1);
        if (openingQuoteLength(text, size, start) > 1 || listOpensAt(text, size, start)) {
            return std::nullopt;
        }
        qsizetype end = start;
        while (end < size && !endsUnquotedValue(text[end])) {
            if (isSeparator(text[end])) {
                if (const auto next = assignmentLead(text, end, start)) {
                    end = next->start;
                    break;
                }
            }
            ++end;
        }
        if (end == start) {
            return std::nullopt;
        }
        splice.replace(leadEnd, end, u"=[REDACTED]");
        return end;
    });
}

// Whether the "r" at `at` ends the word "bearer" (any case) and white space follows.
bool endsBearer(const char16_t *text, qsizetype size, qsizetype at) {
    if (at < 5 || at + 1 >= size || !isSpaceChar(text[at + 1])) {
        return false;
    }
    constexpr std::u16string_view word = u"beare";
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (asciiLower(text[at - 5 + static_cast<qsizetype>(i)]) != word[i]) {
            return false;
        }
    }
    return true;
}

bool isAsciiLetter(char16_t c) {
    const char16_t lower = asciiLower(c);
    return lower >= u'a' && lower <= u'z';
}

bool isSchemeCharacter(char16_t c) {
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-';
}

// The length of the scheme separator at `colon`: "://", or ":\/\/" as JSON may write it; 0 when
// none stands there.
qsizetype schemeSeparatorLength(const char16_t *text, qsizetype size, qsizetype colon) {
    if (colon + 1 == size || (text[colon + 1] != u'/' && text[colon + 1] != u'\\')) {
        return 0;
    }
    const std::u16string_view rest(text + colon, static_cast<std::size_t>(size - colon));
    if (rest.starts_with(u"://")) {
        return 3;
    }
    return rest.starts_with(u":\\/\\/") ? 5 : 0;
}

// User information in URIs: a scheme (a letter, then letters, digits, "+", "." or "-", glued to
// whatever stands before it) and its separator, then everything up to the last "@" before white
// space or "/". The scheme and the separator stay. The scans back and forth from one separator
// stop at the characters of the next, so the text is read a bounded number of times.
QString withoutUserInformation(const QString &value) {
    const auto *text = reinterpret_cast<const char16_t *>(value.constData());
    const qsizetype size = value.size();
    Splice splice(value);
    for (qsizetype colon = value.indexOf(u':'); colon >= 0; colon = value.indexOf(u':', colon + 1)) {
        const qsizetype separator = schemeSeparatorLength(text, size, colon);
        if (separator == 0) {
            continue;
        }
        bool scheme = false;
        for (qsizetype at = colon; at > splice.copied() && isSchemeCharacter(text[at - 1]); --at) {
            scheme = scheme || isAsciiLetter(text[at - 1]);
        }
        const qsizetype from = colon + separator;
        qsizetype lastAt = -1;
        for (qsizetype at = from; scheme && at < size && !isSpaceChar(text[at]) && text[at] != u'/' &&
                                  text[at] != u'"' && text[at] != u'\\';
             ++at) {
            lastAt = text[at] == u'@' ? at : lastAt;
        }
        if (lastAt > from) {
            splice.replace(from, lastAt + 1, QStringLiteral("[REDACTED]@"));
            colon = lastAt;
        }
    }
    return splice.finish();
}

// Query keys whose values are secrets wherever they stand: the Reality keys of share links, and
// the API keys and signatures of signed addresses.
constexpr std::array<std::u16string_view, 9> kSecretQueryKeys = {
    u"pbk", u"sid", u"spx", u"apikey", u"api_key", u"auth", u"signature", u"sig", u"x-amz-signature"};

bool endsQueryKey(char16_t c) { return c == u'&' || c == u'#' || c == u'?' || c == u'=' || isSpaceChar(c); }
bool endsQueryValue(char16_t c) { return c == u'&' || c == u'#' || isSpaceChar(c); }

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    const char16_t lower = asciiLower(c);
    return lower >= u'a' && lower <= u'f' ? lower - u'a' + 10 : -1;
}

// Whether the query key is one of the secret keys, or, written with "%xx" escapes, names a secret
// word once decoded (what a server reads).
bool isSecretQueryKey(const char16_t *key, qsizetype length) {
    std::u16string decoded;
    decoded.reserve(static_cast<std::size_t>(length));
    bool escaped = false;
    for (qsizetype at = 0; at < length; ++at) {
        const int high = key[at] == u'%' && at + 2 < length ? hexValue(key[at + 1]) : -1;
        const int low = high >= 0 ? hexValue(key[at + 2]) : -1;
        if (low >= 0) {
            decoded += asciiLower(static_cast<char16_t>(high * 16 + low));
            escaped = true;
            at += 2;
        } else {
            decoded += asciiLower(key[at]);
        }
    }
    if (std::find(kSecretQueryKeys.begin(), kSecretQueryKeys.end(), decoded) != kSecretQueryKeys.end()) {
        return true;
    }
    for (std::size_t end = 1; escaped && end <= decoded.size(); ++end) {
        if (secretWordEndingAt(decoded.data(), static_cast<qsizetype>(end), 0) != nullptr) {
            return true;
        }
    }
    return false;
}

// The value of a secret query key, after "?" or "&", up to the next "&", "#" or white space.
QString withoutSecretQueryValues(const QString &value) {
    const auto *text = reinterpret_cast<const char16_t *>(value.constData());
    const qsizetype size = value.size();
    Splice splice(value);
    for (qsizetype at = 0; at < size; ++at) {
        if (text[at] != u'?' && text[at] != u'&') {
            continue;
        }
        qsizetype equals = at + 1;
        while (equals < size && !endsQueryKey(text[equals])) {
            ++equals;
        }
        if (equals == size || text[equals] != u'=') {
            at = equals - 1;
            continue;
        }
        // The key first: the value of any other key may run to the end of the text, and reading
        // it for every one would take a time quadratic in the length.
        if (!isSecretQueryKey(text + at + 1, equals - at - 1)) {
            at = equals;
            continue;
        }
        const qsizetype end = runEnd(text, size, equals + 1, [](char16_t c) { return !endsQueryValue(c); });
        if (end == equals + 1) {
            at = equals;
            continue;
        }
        splice.replace(equals + 1, end, kRedacted);
        at = end - 1;
    }
    return splice.finish();
}

// A header as a pair in a JSON array, ["authorization", "..."] (quotes escaped or not): a key
// that ends in a secret word, then the quoted value, which goes. Each try reads no further than
// the next "[" or the end of the value it redacts.
QString withoutHeaderPairs(const QString &value) {
    const auto *text = reinterpret_cast<const char16_t *>(value.constData());
    const qsizetype size = value.size();
    Splice splice(value);
    for (qsizetype at = value.indexOf(u'['); at >= 0; at = value.indexOf(u'[', at + 1)) {
        const qsizetype keyQuote = skipSpaces(text, size, at + 1);
        const qsizetype keyQuoteLength = openingQuoteLength(text, size, keyQuote);
        if (keyQuoteLength == 0) {
            continue;
        }
        const qsizetype keyStart = keyQuote + keyQuoteLength;
        qsizetype keyEnd = keyStart;
        while (keyEnd < size && !isQuote(text[keyEnd]) && text[keyEnd] != u'\\' && text[keyEnd] != u'[' &&
               text[keyEnd] != u']' && text[keyEnd] != u',') {
            ++keyEnd;
        }
        const QStringView quote(text + keyQuote, keyQuoteLength);
        if (secretWordEndingAt(text, keyEnd, keyStart) == nullptr || QStringView(value).mid(keyEnd, keyQuoteLength) != quote) {
            continue;
        }
        const qsizetype comma = skipSpaces(text, size, keyEnd + keyQuoteLength);
        if (comma == size || text[comma] != u',') {
            continue;
        }
        const qsizetype open = skipSpaces(text, size, comma + 1);
        const qsizetype quoteLength = openingQuoteLength(text, size, open);
        if (quoteLength == 0) {
            continue;
        }
        const qsizetype close = closingQuote(text, size, open, quoteLength);
        splice.replace(open + quoteLength, close < 0 ? size : close, kRedacted);
        if (close < 0) {
            break;
        }
        at = close;
    }
    return splice.finish();
}

bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// 8-4-4-4-12 hexadecimal digits starting at `start`.
bool uuidAt(const QString &value, qsizetype start) {
    if (start < 0 || start + 36 > value.size()) {
        return false;
    }
    const char16_t *text = reinterpret_cast<const char16_t *>(value.constData()) + start;
    for (qsizetype i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != u'-' : !isHex(text[i])) {
            return false;
        }
    }
    return true;
}

// Replaces every UUID, leftmost first: a UUID's first dash is its ninth character.
QString withoutUuids(const QString &text) {
    Splice splice(text);
    for (qsizetype dash = text.indexOf(u'-', 8); dash >= 0; dash = text.indexOf(u'-', dash + 1)) {
        const qsizetype start = dash - 8;
        if (start >= splice.copied() && uuidAt(text, start)) {
            splice.replace(start, start + 36, QStringLiteral("[REDACTED_UUID]"));
            dash = start + 36 + 7;
        }
    }
    return splice.finish();
}

// A letter as the patterns read one without case: an ASCII letter, or the Kelvin sign and the
// long s, which are other forms of "k" and "s".
bool isPatternLetter(char16_t c) { return isAsciiLetter(c) || c == 0x212A || c == 0x17F; }

// A character of an HTTP token: a scheme's or a parameter's name.
bool isTokenCharacter(char16_t c) {
    constexpr std::u16string_view kSymbols = u"!#$%&*+.^_`|~-";
    return isPatternLetter(c) || (c >= u'0' && c <= u'9') || kSymbols.find(c) != std::u16string_view::npos;
}

// The end of an authorization parameter at `at`: a token, "=" (white space around it) and a
// quoted text, whose backslashes escape what follows them, or an unquoted value.
std::optional<qsizetype> authorizationParameterEnd(const char16_t *text, qsizetype size, qsizetype at) {
    const qsizetype nameEnd = runEnd(text, size, at, isTokenCharacter);
    const qsizetype equals = skipSpaces(text, size, nameEnd);
    if (nameEnd == at || equals == size || text[equals] != u'=') {
        return std::nullopt;
    }
    const qsizetype value = skipSpaces(text, size, equals + 1);
    if (value < size && text[value] == u'"') {
        for (qsizetype end = value + 1; end < size; end += text[end] == u'\\' ? 2 : 1) {
            if (text[end] == u'"') {
                return end + 1;
            }
        }
        return std::nullopt;
    }
    const qsizetype end = runEnd(text, size, value, [](char16_t c) { return !endsUnquotedValue(c); });
    return end > value ? std::optional(end) : std::nullopt;
}

// A match of a redaction rule: where it starts, the end of what it keeps, and its end.
struct RuleMatch {
    qsizetype start;
    qsizetype keptEnd;
    qsizetype end;
};

// An authorization value for the separator at `at`, after an assignment lead of
// "authorization": a scheme and its credentials, either a list of parameters (Digest) or one
// token. A quoted value is left to the quoted assignments, which take it whole.
std::optional<RuleMatch> authorizationValueAt(const char16_t *text, qsizetype size, qsizetype at) {
    const auto lead = isSeparator(text[at]) ? assignmentLead(text, at, 0) : std::nullopt;
    if (!lead || *lead->word != u"authorization") {
        return std::nullopt;
    }
    const qsizetype scheme = skipSpaces(text, size, at + 1);
    if (scheme == size || !isPatternLetter(text[scheme])) {
        return std::nullopt;
    }
    const qsizetype schemeEnd = runEnd(text, size, scheme + 1, isTokenCharacter);
    const qsizetype credentials = skipSpaces(text, size, schemeEnd);
    if (credentials == schemeEnd) {
        return std::nullopt;
    }
    if (auto end = authorizationParameterEnd(text, size, credentials)) {
        for (;;) {
            const qsizetype comma = skipSpaces(text, size, *end);
            const auto next = comma < size && text[comma] == u','
                                  ? authorizationParameterEnd(text, size, skipSpaces(text, size, comma + 1))
                                  : std::nullopt;
            if (!next) {
                return RuleMatch{lead->start, scheme, *end};
            }
            end = next;
        }
    }
    const qsizetype end =
        runEnd(text, size, credentials, [](char16_t c) { return !endsUnquotedValue(c) && c != u'\\'; });
    return end > credentials ? std::optional(RuleMatch{lead->start, scheme, end}) : std::nullopt;
}

bool isWordCharacter(char16_t c) { return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_'; }

// A bearer token for the "r" at `at` that ends the word "bearer" (no word character before it):
// white space, then the token.
std::optional<RuleMatch> bearerTokenAt(const char16_t *text, qsizetype size, qsizetype at) {
    if ((text[at] | 0x20) != u'r' || !endsBearer(text, size, at) || (at > 5 && isWordCharacter(text[at - 6]))) {
        return std::nullopt;
    }
    const qsizetype token = skipSpaces(text, size, at + 1);
    const qsizetype end = runEnd(text, size, token, [](char16_t c) { return !endsUnquotedValue(c) && c != u'\\'; });
    return end > token ? std::optional(RuleMatch{at - 5, token, end}) : std::nullopt;
}

// The matches that `matchAt` finds, left to right, none inside an earlier one; what each keeps
// stays and the rest becomes "[REDACTED]". `matchAt` is asked at every position for the match
// that the character there would mark.
template <typename MatchAt>
QString withoutRuleMatches(const QString &value, MatchAt matchAt) {
    const auto *text = reinterpret_cast<const char16_t *>(value.constData());
    const qsizetype size = value.size();
    Splice splice(value);
    for (qsizetype at = 0; at < size; ++at) {
        if (const auto match = matchAt(text, size, at); match && match->start >= splice.copied()) {
            splice.replace(match->keptEnd, match->end, kRedacted);
            at = match->end - 1;
        }
    }
    return splice.finish();
}

// The characters at which a redaction step can start to match: a separator of an assignment or
// a scheme, the start of a query parameter or of a header pair, and the "r" that ends "bearer".
constexpr std::array<bool, 128> kCandidateMarks = [] {
    std::array<bool, 128> marks{};
    for (const char c : {':', '=', '?', '&', '[', 'r', 'R'}) {
        marks[static_cast<unsigned char>(c)] = true;
    }
    return marks;
}();

// Which redaction steps can match at all, from one pass over the text. A step puts "[REDACTED]"
// in place of what it takes, which starts no match of a later step and joins no two pieces of
// the text, so what this finds before the first step holds for every later one.
struct Candidates {
    bool userInformation = false;
    bool queryValue = false;
    bool headerPair = false;
    bool assignment = false;
    bool authorization = false;
    bool cookie = false;
    bool bearer = false;
};

// Whether an assignment lead of `word` stands in `value`.
bool hasAssignmentOf(const QString &value, std::u16string_view word) {
    const auto *text = reinterpret_cast<const char16_t *>(value.constData());
    for (qsizetype at = 0; at < value.size(); ++at) {
        if (const auto lead = isSeparator(text[at]) ? assignmentLead(text, at, 0) : std::nullopt;
            lead && *lead->word == word) {
            return true;
        }
    }
    return false;
}

Candidates candidatesIn(const QString &value) {
    const auto *text = reinterpret_cast<const char16_t *>(value.constData());
    const qsizetype size = value.size();
    Candidates found;
    for (qsizetype at = 0; at < size; ++at) {
        const char16_t c = text[at];
        if (c >= kCandidateMarks.size() || !kCandidateMarks[c]) {
            continue;
        }
        if (c == u'?' || c == u'&') {
            found.queryValue = true;
        } else if (c == u'[') {
            found.headerPair = true;
        } else if (c == u'r' || c == u'R') {
            found.bearer = found.bearer || endsBearer(text, size, at);
        } else {
            found.userInformation = found.userInformation || (c == u':' && schemeSeparatorLength(text, size, at) > 0);
            if (const auto lead = assignmentLead(text, at, 0)) {
                found.assignment = true;
                found.authorization = found.authorization || *lead->word == u"authorization";
                found.cookie = found.cookie || *lead->word == u"cookie";
            }
        }
    }
    return found;
}

// Steps of the redaction, in order: user information in URIs, secret query values, header pairs
// in JSON arrays, authorization and cookie values, bearer tokens, quoted (and listed) and then
// unquoted secret assignments, UUIDs. Every step reads the text in a time linear in its length;
// those before the UUIDs run only when the scan for candidates found where they could match, and
// the authorization and bearer steps try only there. The assignment steps match exactly what the
// patterns "["']?WORD["']?\\s*[:=]\\s*(["']).*?\\1" and "...[:=]\\s*[^\\s,;}"']+" would, but
// for lists and maps and a value that runs into the next assignment.
QString redacted(QString value) {
    const Patterns &p = patterns();
    Candidates found = candidatesIn(value);
    if (found.userInformation) {
        value = withoutUserInformation(value);
    }
    if (found.queryValue) {
        value = withoutSecretQueryValues(value);
    }
    if (found.headerPair) {
        value = withoutHeaderPairs(value);
    }
    // The cookie pattern also takes the Kelvin sign for its "k", which no lead holds: it runs
    // while a lead of "cookie" is left after the steps before.
    found.cookie = found.cookie && hasAssignmentOf(value, u"cookie");
    if (found.authorization) {
        value = withoutRuleMatches(value, authorizationValueAt);
    }
    if (found.cookie) {
        value = replaceMatches(value, p.cookieValue, kRedacted);
    }
    if (found.bearer) {
        value = withoutRuleMatches(value, bearerTokenAt);
    }
    if (found.assignment) {
        value = withoutUnquotedSecrets(withoutQuotedSecrets(value));
    }
    return withoutUuids(value);
}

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

// The last `byteCount` bytes of the file in whole lines: a window that starts inside a line drops
// that line's end, which may be the end of a secret whose start lies before the window. The byte
// before the window tells whether it starts at a line.
QByteArray readLastLines(const QString &path, qint64 byteCount) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 size = file.size();
    if (size <= byteCount) {
        return file.read(size);
    }
    if (!file.seek(size - byteCount - 1)) {
        return {};
    }
    QByteArray bytes = file.read(byteCount + 1);
    const qsizetype lineEnd = bytes.indexOf('\n');
    return lineEnd < 0 ? QByteArray() : bytes.mid(lineEnd + 1);
}

} // namespace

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
    if (value.at(length - 1).isHighSurrogate() && value.at(length).isLowSurrogate()) {
        --length;
    }
    return value.left(length);
}

QString DiagnosticSanitizer::text(const QString &value, qsizetype maxLength) {
    return cut(redacted(cleaned(value)), maxLength);
}

QString DiagnosticSanitizer::identifier(const QString &value, qsizetype maxLength) {
    return cut(trimmedText(cleaned(value)), maxLength);
}

std::optional<QString> DiagnosticSanitizer::optionalText(const DiagnosticValue &value, qsizetype maxLength) {
    const QString *raw = std::get_if<QString>(&value.variant());
    std::optional<QString> fromJson;
    if (const auto *json = std::get_if<json::Json>(&value.variant()); json && json->is_string()) {
        fromJson = QString::fromStdString(json->get<std::string>());
        raw = &*fromJson;
    }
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
            result.append(u'_');
        }
        inRun = !allowed;
    }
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
                return std::isfinite(held) ? std::optional(json::Json(held)) : std::nullopt;
            } else if constexpr (std::is_same_v<Held, QString>) {
                return json::Json(text(held, kMetadataTextLimit).toStdString());
            } else if constexpr (std::is_same_v<Held, Instant>) {
                return json::Json(formatIso8601Utc(held));
            } else {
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
        if (result.size() >= static_cast<std::size_t>(kMetadataEntryLimit)) {
            break;
        }
        const QString trimmed = rawKey.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        const QString normalized = normalizedKey(trimmed);
        if (containsAny(normalized, kDeniedKeyWords)) {
            continue;
        }
        std::optional<json::Json> cleanedValue;
        const auto *textValue = std::get_if<QString>(&value.variant());
        const auto *jsonValue = std::get_if<json::Json>(&value.variant());
        if (equalsAny(normalized, kIdentifierKeys) && (textValue || (jsonValue && jsonValue->is_string()))) {
            const QString id = textValue ? *textValue : QString::fromStdString(jsonValue->get<std::string>());
            cleanedValue = json::Json(identifier(id, kMetadataTextLimit).toStdString());
        } else {
            cleanedValue = scalar(value);
        }
        if (cleanedValue) {
            result[key(trimmed).toStdString()] = std::move(*cleanedValue);
        }
    }
    return result;
}

DiagnosticMetadata DiagnosticSanitizer::entriesOf(const json::Json &object) {
    DiagnosticMetadata entries;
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
        auto reading = io::onWorker([path, byteCount] { return readLastLines(path, byteCount); });
        const QByteArray bytes = co_await reading;
        QStringList lines;
        for (QString line : QString::fromUtf8(bytes).split(u'\n')) {
            if (line.endsWith(u'\r')) {
                line.chop(1);
            }
            if (!isBlank(line)) {
                lines.append(text(line));
            }
        }
        if (lines.size() > kTailLineLimit) {
            lines = lines.mid(lines.size() - kTailLineLimit);
        }
        co_return lines;
    } catch (...) {
        co_return QStringList();
    }
}

} // namespace tarvo::diagnostics
