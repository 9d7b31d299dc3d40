#pragma once

#include <QString>

#include <cstdint>

namespace tarvo::control {

// A byte count as decimal gigabytes without a unit: rounded to three decimals, trailing zeros and
// a bare point dropped ("1.5", "2", "0.001"); a positive count under a thousandth reads "<0.001"
// rather than "0", so a small allowance never looks like none.
[[nodiscard]] QString trialGigabytes(std::int64_t bytes);

} // namespace tarvo::control
