/*
 * Hands the wrapped token a function that makes the UpdateCancelledException for cancelled waits.
 */
#include "domain/update/update_cancellation_token.hpp"

#include "base/errors/update_exceptions.hpp"

namespace tarvo::update {

UpdateCancellationToken::UpdateCancellationToken()
    : _token([] { return std::make_exception_ptr(UpdateCancelledException()); }) {}

} // namespace tarvo::update
