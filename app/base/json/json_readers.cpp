/*
 * Turns JSON text into a document and reads typed values out of it by key. The text first passes a
 * nesting scan, then the parser feeds an OrderedDocumentBuilder, whose finished document parse
 * returns. The readers that take a key look it up through find, which gives a pointer into the
 * document or null, and check the JSON type before converting. The strict ones throw through
 * missing and wrongType; the lenient ones go through findIf and answer with none. No state is kept
 * between calls.
 */
#include "base/json/json_readers.hpp"

#include "base/errors/app_exception.hpp"
#include "base/json/ordered_document_builder.hpp"
#include "base/time/iso8601.hpp"

namespace tarvo::json {
namespace {

// The explicit length matters, as a string_view need not end in a null character.
QString keyName(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// Does not return, so callers may dereference the looked-up pointer right after their null check.
[[noreturn]] void missing(std::string_view key) {
    throw FormatException(QStringLiteral("missing required value \"%1\"").arg(keyName(key)));
}

[[noreturn]] void wrongType(std::string_view key, const char *expected) {
    throw TypeException(QStringLiteral("value \"%1\" is not %2").arg(keyName(key), QLatin1String(expected)));
}

// The value under `key`, or null when the key is absent (readers treat absent and null alike).
const Json *find(const Json &object, std::string_view key) {
    // The library's find answers end() for a non-object, so without this test a list or number in
    // place of the object would read as a missing key.
    if (!object.is_object()) {
        throw TypeException(QStringLiteral("value holding \"%1\" is not an object").arg(keyName(key)));
    }
    const auto it = object.find(key);
    // The end test comes first, since end() must not be dereferenced. The pointer refers to the
    // element inside `object`, so it is good only while that document lives and stays unchanged.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// For the lenient readers: a container that is not an object holds no value, rather than failing.
const Json *findIf(const Json &object, std::string_view key) {
    return object.is_object() ? find(object, key) : nullptr;
}

// Callers check is_string() first, as get_ref throws the library's own type_error for another
// type.
QString toText(const Json &value) { return QString::fromStdString(value.get_ref<const std::string &>()); }

// Deeper texts are refused: copying, comparing or writing a value recurses once per level, so a
// hostile reply of a million nested lists would overflow the stack long after it was parsed.
constexpr int kMaxNesting = 512;

// Whether the lists and objects of the text nest at most kMaxNesting deep (brackets within strings
// do not count); the parser checks everything else.
bool nestedWithinLimit(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so comparing single bytes
    // cannot mistake one for a quote or bracket.
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                // The byte after a backslash is skipped whatever it is: in "a\"[" the inner quote
                // does not end the string, while in "a\\" the second backslash is used up and the
                // last quote does.
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // 512 open containers pass; the 513th opening bracket fails.
            if (++depth > kMaxNesting) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            // The depth may fall below zero on a stray closing bracket; the parser refuses such a
            // text at that bracket or earlier.
            --depth;
        }
    }
    return true;
}

} // namespace

Json parse(std::string_view text) {
    if (!nestedWithinLimit(text)) {
        throw FormatException(QStringLiteral("invalid JSON: nested deeper than %1 levels").arg(kMaxNesting));
    }
    // Every error of the text reaches the builder, which throws it as a FormatException.
    OrderedDocumentBuilder builder;
    (void)Json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
}

const Json &requireObjectValue(const Json &value, std::string_view what) {
    if (!value.is_object()) {
        throw TypeException(QStringLiteral("%1 is not a JSON object").arg(keyName(what)));
    }
    return value;
}

// The unsigned test must come first, because is_number_integer() is also true for unsigned values:
// 9223372036854775808 gives none here, but would turn negative in the signed branch.
std::optional<std::int64_t> strictInteger(const Json &value) {
    // The parser keeps integer tokens as integers (non-negative ones as unsigned); numbers with a
    // fraction or an exponent (1.0, 1e3, 1e300) are doubles and never count as integers.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

QString requireText(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        missing(key);
    }
    if (!value->is_string()) {
        wrongType(key, "a text");
    }
    return toText(*value);
}

std::int64_t requireInteger(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        missing(key);
    }
    const auto integer = strictInteger(*value);
    if (!integer) {
        wrongType(key, "an integer");
    }
    return *integer;
}

bool requireBool(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        missing(key);
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

// The result refers into `object`, so calls can be chained to reach nested objects, as long as the
// outer document outlives the result.
const Json &requireObject(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        missing(key);
    }
    if (!value->is_object()) {
        wrongType(key, "an object");
    }
    return *value;
}

Instant requireDate(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        missing(key);
    }
    if (!value->is_string()) {
        wrongType(key, "a text");
    }
    const auto instant = parseIso8601(value->get_ref<const std::string &>());
    if (!instant) {
        // The JSON type was right and only the content is not, hence FormatException rather than
        // the TypeException of wrongType.
        throw FormatException(QStringLiteral("value \"%1\" is not an ISO-8601 date: %2").arg(keyName(key), toText(*value)));
    }
    return *instant;
}

std::optional<QString> optionalText(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a text");
    }
    return toText(*value);
}

// An empty text is a value and is kept; a wrong type still throws, through optionalText.
QString textOr(const Json &object, std::string_view key, const QString &fallback) {
    return optionalText(object, key).value_or(fallback);
}

std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    const auto integer = strictInteger(*value);
    if (!integer) {
        wrongType(key, "an integer");
    }
    return integer;
}

// A present 0 is returned as it is, and 1.5 throws rather than giving the fallback.
std::int64_t integerOr(const Json &object, std::string_view key, std::int64_t fallback) {
    return optionalInteger(object, key).value_or(fallback);
}

bool boolOr(const Json &object, std::string_view key, bool fallback) {
    const Json *value = find(object, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

std::optional<Instant> optionalDate(const Json &object, std::string_view key) {
    const Json *value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a text");
    }
    return parseIso8601(value->get_ref<const std::string &>());
}

std::optional<QString> textIf(const Json &object, std::string_view key) {
    const Json *value = findIf(object, key);
    return value && value->is_string() ? std::optional(toText(*value)) : std::nullopt;
}

// strictInteger sorts out the types here: 7 gives 7, while 7.0, "7" and 9223372036854775808 give
// none.
std::optional<std::int64_t> integerIf(const Json &object, std::string_view key) {
    const Json *value = findIf(object, key);
    return value ? strictInteger(*value) : std::nullopt;
}

std::optional<bool> boolIf(const Json &object, std::string_view key) {
    const Json *value = findIf(object, key);
    return value && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
}

std::optional<Instant> lenientDate(const Json &object, std::string_view key) {
    const Json *value = findIf(object, key);
    return value && value->is_string() ? parseIso8601(value->get_ref<const std::string &>()) : std::nullopt;
}

std::vector<const Json *> objectList(const Json &object, std::string_view key) {
    // Looks up with find, not findIf, so a container that is not an object throws instead of
    // giving an empty list.
    const Json *value = find(object, key);
    std::vector<const Json *> entries;
    if (!value) {
        return entries;
    }
    if (!value->is_array()) {
        wrongType(key, "a list");
    }
    for (const auto &entry : *value) {
        if (entry.is_object()) {
            // The address is that of the element inside the document, not of a copy, so changing
            // or destroying the document leaves the pointer dangling.
            entries.push_back(&entry);
        }
    }
    return entries;
}

} // namespace tarvo::json
