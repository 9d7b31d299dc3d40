// The ISO-8601 parser: a date that parses and lies in the years the UTC writer covers is written
// in a form that parses back to the same instant and is written the same again.

#include "fuzz_check.hpp"

#include "base/errors/app_exception.hpp"
#include "base/time/iso8601.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto instant = tarvo::parseIso8601(tarvo::fuzz::textOf(data, size));
    if (!instant) {
        return 0;
    }
    std::string utc;
    try {
        utc = tarvo::formatIso8601Utc(*instant);
    } catch (const tarvo::ArgumentException &) {
        return 0; // an offset moved it out of the years 0000 to 9999
    }
    const auto back = tarvo::parseIso8601(utc);
    tarvo::fuzz::check(back == instant, "the UTC form parses back to the same instant");
    tarvo::fuzz::check(tarvo::formatIso8601Utc(*back) == utc, "the UTC form is written the same again");
    return 0;
}
