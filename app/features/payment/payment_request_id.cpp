/*
 * Builds a request id from the clock and the random source; below(16) keeps each draw to one
 * digit.
 */
#include "features/payment/payment_request_id.hpp"

namespace tarvo::app {

QString newPaymentRequestId(const Clock &clock, RandomSource &random) {
    QString id = QString::number(clock.now().microseconds(), 36) + QLatin1Char('-');
    for (int digit = 0; digit < 12; ++digit) {
        id += QString::number(random.below(16), 16);
    }
    return id;
}

} // namespace tarvo::app
