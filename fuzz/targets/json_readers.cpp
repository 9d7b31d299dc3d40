// The JSON parser, the one writer and the typed readers: a parsed text is written in a form that
// parses to the same value and is written the same again; every reader applied to every key of
// an object either reads or refuses with a format error, and the lenient readers never refuse.

#include "fuzz_check.hpp"

#include "base/errors/app_exception.hpp"
#include "base/json/json_readers.hpp"
#include "base/json/json_writer.hpp"

#include <string>
#include <vector>

using tarvo::FormatException;
using tarvo::json::Json;
namespace json = tarvo::json;

namespace {

template <typename Read> void readOrRefuse(Read &&read) {
    try {
        (void)read();
    } catch (const FormatException &) {
    }
}

void readEveryWay(const Json &object, const std::string &key) {
    readOrRefuse([&] { return json::requireText(object, key); });
    readOrRefuse([&] { return json::requireInteger(object, key); });
    readOrRefuse([&] { return json::requireBool(object, key); });
    readOrRefuse([&] { return json::requireObject(object, key).size(); });
    readOrRefuse([&] { return json::requireDate(object, key); });
    readOrRefuse([&] { return json::optionalText(object, key); });
    readOrRefuse([&] { return json::optionalInteger(object, key); });
    readOrRefuse([&] { return json::boolOr(object, key, false); });
    readOrRefuse([&] { return json::optionalDate(object, key); });
    readOrRefuse([&] { return json::objectList(object, key).size(); });
    (void)json::textIf(object, key);
    (void)json::integerIf(object, key);
    (void)json::boolIf(object, key);
    (void)json::lenientDate(object, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Json value;
    try {
        value = json::parse(tarvo::fuzz::textOf(data, size));
    } catch (const FormatException &) {
        return 0;
    }
    const std::string written = json::writeCompact(value);
    const Json again = json::parse(written);
    tarvo::fuzz::check(again == value, "the written form parses to the same value");
    tarvo::fuzz::check(json::writeCompact(again) == written, "the written form is written the same again");

    if (value.is_object()) {
        for (const auto &item : value.items()) {
            readEveryWay(value, item.key());
        }
        readEveryWay(value, "absent");
    } else {
        // A container that is not an object holds nothing for the lenient readers.
        tarvo::fuzz::check(!json::textIf(value, "id") && !json::lenientDate(value, "id"),
                           "a value that is not an object holds no keys");
    }
    return 0;
}
