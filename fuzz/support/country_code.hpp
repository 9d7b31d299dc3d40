#pragma once
// What every reader promises of a country code it keeps.

#include <QString>

namespace tarvo::fuzz {

[[nodiscard]] inline bool isCountryCode(const QString &code) {
    const auto upper = [](QChar c) { return c >= u'A' && c <= u'Z'; };
    return code.size() == 2 && upper(code.at(0)) && upper(code.at(1));
}

} // namespace tarvo::fuzz
