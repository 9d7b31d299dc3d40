/*
 * Finds a country's names by binary search, which relies on the table being sorted by code.
 */
#include "domain/node/country_names.hpp"

#include <QLatin1String>

#include <algorithm>

namespace tarvo::node {

const CountryNames *findCountryNames(QStringView code) {
    const auto less = [](const CountryNames &row, QStringView key) {
        return QLatin1String(row.code).compare(key) < 0;
    };
    const auto *it = std::lower_bound(countryNameTable.begin(), countryNameTable.end(), code, less);
    // For an unknown code the search stops at the next greater row or the end, so both are
    // checked.
    return it != countryNameTable.end() && QLatin1String(it->code) == code ? &*it : nullptr;
}

} // namespace tarvo::node
