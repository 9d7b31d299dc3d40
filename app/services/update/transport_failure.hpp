#pragma once

#include <exception>

namespace tarvo::update {

// How the package download tells a failure of the way to its server apart from the rest.
enum class TransportFailure {
    timeLimit, // a time limit ran out: the open request, the response head, a body chunk
    socket,    // the server could not be reached or dropped the connection (a connect attempt
               // that ran out of time included)
    other,
};

[[nodiscard]] TransportFailure classifyTransportFailure(const std::exception_ptr &failure);

} // namespace tarvo::update
