#pragma once

#include <QString>

#include <exception>

namespace tarvo {
class ControlApiException;
}

namespace tarvo::control {

// The text key that the sign-in screen shows for a refused or failed control request, by its code.
[[nodiscard]] QString controlErrorTextKey(const ControlApiException &error);

// The text key that ends a sign-in which failed with anything: a control request's own text, an
// invalid reply for an answer that did not read, else the general failure.
[[nodiscard]] QString signInFailureTextKey(const std::exception_ptr &error);

} // namespace tarvo::control
