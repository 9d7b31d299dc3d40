// The geolocation answer reader: any body gives nothing or a two-letter upper-case country, and
// an address only when the answer named a valid one.

#include "country_code.hpp"
#include "fuzz_check.hpp"

#include "domain/node/exit_region_probe_service.hpp"

#include <QHostAddress>

using tarvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto answer = tarvo::node::parseExitRegionAnswer(body);
    if (!answer) {
        return 0;
    }
    check(tarvo::fuzz::isCountryCode(answer->countryCode), "a country code is two upper-case ASCII letters");
    if (answer->ip) {
        check(!QHostAddress(*answer->ip).isNull(), "an exit address is a valid address");
    }
    return 0;
}
