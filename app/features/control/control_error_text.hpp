#pragma once

#include <QString>

#include <exception>

namespace tarvo {
class ControlApiException;
}

namespace tarvo::control {

// The text key that the sign-in screen shows for a refused or failed control request, by its code.
[[nodiscard]] QString controlErrorTextKey(const ControlApiException &error);

// The text key that ends a request of the form (sign-in, registration, reset, e-mail code) which
// failed with anything: a control request's own text, an invalid reply for an answer that did not
// read, else the general failure.
[[nodiscard]] QString formFailureTextKey(const std::exception_ptr &error);

// A refused or failed control request, which the form's message explains in full; anything else
// also goes to the last-resort handling.
[[nodiscard]] bool isControlError(const std::exception_ptr &error);

} // namespace tarvo::control
