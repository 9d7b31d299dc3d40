/*
 * Serialises a JSON document to text and rethrows the library's exceptions as FormatException.
 */
#include "base/json/json_writer.hpp"

#include "base/errors/app_exception.hpp"

namespace tarvo::json {

std::string writeCompact(const nlohmann::ordered_json &value) {
    try {
        // Indent -1 selects the compact form; `false` leaves non-ASCII characters unescaped.
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::exception &e) {
        throw FormatException(QStringLiteral("JSON value cannot be written: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tarvo::json
