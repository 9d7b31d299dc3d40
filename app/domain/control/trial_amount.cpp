/*
 * Formats a signed byte count as decimal gigabytes, in integers so that no floating-point error
 * reaches the digits.
 */
#include "domain/control/trial_amount.hpp"

namespace tarvo::control {

QString trialGigabytes(std::int64_t bytes) {
    constexpr std::uint64_t kBytesPerThousandth = 1'000'000;
    if (bytes > 0 && static_cast<std::uint64_t>(bytes) < kBytesPerThousandth) {
        return QStringLiteral("<0.001");
    }
    // Integer arithmetic throughout: thousandths of a gigabyte, half of one rounded away from zero.
    const bool negative = bytes < 0;
    // Negating as unsigned is defined even for the smallest 64-bit value, where -bytes would
    // overflow.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const std::uint64_t thousandths =
        magnitude / kBytesPerThousandth + (magnitude % kBytesPerThousandth >= kBytesPerThousandth / 2 ? 1 : 0);

    QString text = QString::number(thousandths / 1000);
    if (const std::uint64_t fraction = thousandths % 1000; fraction != 0) {
        // Padding keeps the decimal place: 1,050,000,000 bytes leave a fraction of 50, which
        // becomes "050" and ends as "1.05".
        QString decimals = QStringLiteral("%1").arg(fraction, 3, 10, QLatin1Char('0'));
        while (decimals.endsWith(QLatin1Char('0'))) {
            decimals.chop(1);
        }
        text += QLatin1Char('.') + decimals;
    }
    // -400,000 bytes round to zero and read "0", not "-0".
    return negative && thousandths != 0 ? QLatin1Char('-') + text : text;
}

} // namespace tarvo::control
