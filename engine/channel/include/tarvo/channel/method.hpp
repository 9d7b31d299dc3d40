#pragma once
// Method calls and the four outcomes a caller can see.

#include "tarvo/channel/value.hpp"

#include <string>

namespace tarvo::channel {

struct MethodCall {
    std::string method;
    Value arguments;
};

struct MethodError {
    std::string code;
    std::string message;
    Value details;
};

class MethodResult {
public:
    enum class Kind {
        success,         // the handler answered with a value
        error,           // the handler answered an error
        notImplemented,  // the handler does not know the method
        channelMissing,  // nobody listens on the channel (not a handler's answer)
    };

    static MethodResult success(Value value);
    static MethodResult failure(MethodError error);
    static MethodResult notImplemented();
    static MethodResult channelMissing();

    Kind kind() const { return _kind; }
    bool isSuccess() const { return _kind == Kind::success; }
    const Value& value() const { return _value; }      // success only; null otherwise
    const MethodError& error() const { return _error; } // error only; empty otherwise

private:
    Kind _kind = Kind::notImplemented;
    Value _value;
    MethodError _error;
};

}  // namespace tarvo::channel
