#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tarvo::json {

// The one JSON writer: compact (no white space), keys in insertion order, non-ASCII characters
// written as themselves, only the quotation mark, the reverse solidus and control characters
// escaped (\b \t \n \f \r, others as \u00xx). Invalid UTF-8 in a text is a FormatException.
[[nodiscard]] std::string writeCompact(const nlohmann::ordered_json &value);

} // namespace tarvo::json
