/*
 * Builds each of the four call outcomes, filling only the field that belongs to its kind.
 */
#include "tarvo/channel/method.hpp"

#include <utility>

namespace tarvo::channel {

MethodResult MethodResult::success(Value value) {
    MethodResult result;
    result._kind = Kind::success;
    result._value = std::move(value);
    return result;
}

MethodResult MethodResult::failure(MethodError error) {
    MethodResult result;
    result._kind = Kind::error;
    result._error = std::move(error);
    return result;
}

MethodResult MethodResult::notImplemented() {
    // A default-constructed result already has the kind notImplemented, so changing that default
    // would change this outcome.
    return MethodResult();
}

MethodResult MethodResult::channelMissing() {
    MethodResult result;
    result._kind = Kind::channelMissing;
    return result;
}

}  // namespace tarvo::channel
