#pragma once

#include "base/time/instant.hpp"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Readers for JSON replies and stored records. Rules shared by every model:
// - a required value that is missing, or of another JSON type, fails the reader with a
//   FormatException (TypeException for a wrong type) — never a ControlApiException;
// - an optional value that is absent or null takes its default; present with another type, fails;
// - "if" readers take a value only when it has the given type; any other type counts as absent,
//   and so does every key of a container that is not an object (they never fail);
// - an integer is a JSON number written without fraction or exponent, within 64 bits;
// - lenient dates give none for anything that is not an ISO-8601 text.
namespace tarvo::json {

using Json = nlohmann::ordered_json;

// Parses a JSON text (strict UTF-8); a syntax or encoding error, or lists and objects nested more
// than 512 deep, is a FormatException.
[[nodiscard]] Json parse(std::string_view text);

// The value as an object, or a TypeException naming `what` ("reply").
const Json &requireObjectValue(const Json &value, std::string_view what);

// A JSON integer (see above) as a 64-bit integer; none for any other value.
[[nodiscard]] std::optional<std::int64_t> strictInteger(const Json &value);

// Required values.
[[nodiscard]] QString requireText(const Json &object, std::string_view key);
[[nodiscard]] std::int64_t requireInteger(const Json &object, std::string_view key);
[[nodiscard]] bool requireBool(const Json &object, std::string_view key);
const Json &requireObject(const Json &object, std::string_view key);
// A text that must parse as an ISO-8601 date (a strict date).
[[nodiscard]] Instant requireDate(const Json &object, std::string_view key);

// Optional values: absent or null gives the default (or none).
[[nodiscard]] std::optional<QString> optionalText(const Json &object, std::string_view key);
[[nodiscard]] QString textOr(const Json &object, std::string_view key, const QString &fallback);
[[nodiscard]] std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key);
[[nodiscard]] std::int64_t integerOr(const Json &object, std::string_view key, std::int64_t fallback);
[[nodiscard]] bool boolOr(const Json &object, std::string_view key, bool fallback);
// Absent or null: none; present: must be a text, which gives none when it does not parse.
[[nodiscard]] std::optional<Instant> optionalDate(const Json &object, std::string_view key);

// Values read only when they have the type.
[[nodiscard]] std::optional<QString> textIf(const Json &object, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> integerIf(const Json &object, std::string_view key);
[[nodiscard]] std::optional<bool> boolIf(const Json &object, std::string_view key);
// Lenient date: never fails.
[[nodiscard]] std::optional<Instant> lenientDate(const Json &object, std::string_view key);

// A list of objects: absent or null gives an empty list; a present value that is not a list fails;
// entries that are not objects are skipped. The pointers refer into `object`.
[[nodiscard]] std::vector<const Json *> objectList(const Json &object, std::string_view key);

} // namespace tarvo::json
