#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::json {

// Builds the ordered document of a JSON text from the parser's events, in time linear in the
// text. The library's own builder looks each key up in the object's list of members, which makes
// an object with many keys quadratic (a reply of 2 MB took half a minute), and it copies the
// members whenever an object grows. Here an object's members are gathered in a list that moves
// them and is indexed once it is long, and become the ordered object when it closes. A repeated
// key keeps its first place and takes its last value, as with the library's builder. A syntax or
// encoding error throws FormatException.
class OrderedDocumentBuilder {
public:
    using Json = nlohmann::ordered_json;

    // The document, once the parser accepted the whole text.
    [[nodiscard]] Json take() { return std::move(_root); }

    // The parser's events (nlohmann::json_sax).
    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(std::int64_t v) { return value(Json(v)); }
    bool number_unsigned(std::uint64_t v) { return value(Json(v)); }
    bool number_float(double v, const std::string &) { return value(Json(v)); }
    bool string(std::string &v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t &v) { return value(Json(std::move(v))); }
    bool start_object(std::size_t);
    bool key(std::string &name);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array();
    [[noreturn]] bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error);

private:
    struct Open {
        bool isObject = false;
        std::vector<std::pair<std::string, Json>> members; // objects, in text order
        std::unordered_map<std::string, std::size_t> indexOf; // member positions, for long objects only
        std::string pendingKey;
        Json::array_t items; // lists
    };

    bool value(Json v);
    [[nodiscard]] std::size_t memberPosition(Open &object, const std::string &name);

    std::vector<Open> _open;
    Json _root;
};

} // namespace tarvo::json
