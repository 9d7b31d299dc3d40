#pragma once

#include <QStringView>

#include <array>

namespace tarvo::node {

// One row of the country-name table: the code and its name in each interface language.
struct CountryNames {
    const char *code;
    const char *chinese;
    const char *english;
    const char *russian;
};

// Every ISO 3166-1 alpha-2 code and XK, sorted by code (generated source).
extern const std::array<CountryNames, 250> countryNameTable;

// The row of an upper-case code, or null when the table has none.
[[nodiscard]] const CountryNames *findCountryNames(QStringView code);

} // namespace tarvo::node
