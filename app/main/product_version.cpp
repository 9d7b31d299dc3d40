/*
 * Splits a version text at its first plus sign: "1.2.3+45" gives "1.2.3" and 45, while "1.2.3+x"
 * gives "1.2.3" and no number.
 */
#include "main/product_version.hpp"

namespace tarvo::app {

ProductVersion ProductVersion::parse(const QString &text) {
    const qsizetype plus = text.indexOf(u'+');
    ProductVersion parsed{text.left(plus < 0 ? text.size() : plus), std::nullopt};
    if (plus >= 0) {
        bool ok = false;
        const qlonglong build = text.mid(plus + 1).toLongLong(&ok);
        if (ok) {
            parsed.buildNumber = build;
        }
    }
    return parsed;
}

} // namespace tarvo::app
