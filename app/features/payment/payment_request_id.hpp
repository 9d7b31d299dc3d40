#pragma once

#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"

#include <QString>

namespace tarvo::app {

// The id that makes an order creation safe to repeat: the time in microseconds since the Unix epoch
// in base 36 (digits and lower-case letters), "-", then 12 lower-case hexadecimal digits, each from
// its own draw of `random`.
[[nodiscard]] QString newPaymentRequestId(const Clock &clock, RandomSource &random);

} // namespace tarvo::app
