#pragma once
// A named method channel over a binary messenger with the standard method codec.

#include "tarvo/channel/messenger.hpp"
#include "tarvo/channel/method.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tarvo::channel {

// Answers one method call at most once; later answers are refused (return false).
// Dropped without an answer, it answers "not implemented".
class MethodResponder {
public:
    explicit MethodResponder(std::shared_ptr<BinaryResponder> binary);
    bool success(Value result = {});
    bool error(std::string code, std::string message, Value details = {});
    bool notImplemented();
    bool answered() const;

private:
    std::shared_ptr<BinaryResponder> _binary;
};

// A handler may answer now or keep the responder and answer later. An exception escaping
// the handler is answered as the error "handler_exception" with the exception's text; a
// call whose bytes do not decode is answered as the error "malformed_call". An exception that
// escapes a reply handler goes to the uncaught-error sink (uncaught_errors.hpp).
using MethodCallHandler =
    std::function<void(const MethodCall& call, std::shared_ptr<MethodResponder> responder)>;
using MethodReplyHandler = std::function<void(const MethodResult& result)>;

class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name);
    ~MethodChannel();  // removes the handler it set, unless another one took the name since
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const std::string& name() const { return _name; }
    // `onReply` may be empty: the call is then sent without a reply handler. Bytes that do
    // not decode as a reply arrive as the error "malformed_reply". A reply that arrives after
    // this channel was destroyed is dropped, so `onReply` may use the channel's owner.
    void invokeMethod(const std::string& method, Value arguments = {}, MethodReplyHandler onReply = {});
    void setMethodCallHandler(MethodCallHandler handler);

private:
    BinaryMessenger& _messenger;
    std::string _name;
    std::shared_ptr<char> _alive;  // replies hold it weakly to know the channel still exists
    HandlerToken _handler = 0;     // 0: a channel used only for calls leaves the name's handler alone
};

}  // namespace tarvo::channel
