#include "tarvo/channel/messenger.hpp"

#include "tarvo/channel/codec.hpp"
#include "tarvo/channel/uncaught_errors.hpp"

#include <map>
#include <utility>

namespace tarvo::channel {
namespace {

// Holds a reply until it is called; when the last task or responder that could call it goes
// without doing so (the pair went away first, or the event loop dropped its tasks), it answers
// the reply as dropped, so the sender's waiter neither hangs nor leaks what it holds.
class OnceReply {
public:
    explicit OnceReply(BinaryReply reply) : _reply(std::move(reply)) {}
    OnceReply(const OnceReply&) = delete;
    OnceReply& operator=(const OnceReply&) = delete;
    ~OnceReply() {
        if (_reply) {
            invokeReportingErrors("a channel reply handler", [this] {
                std::exchange(_reply, {})(
                    StandardMethodCodec::encodeError({kReplyDroppedCode, "the message was dropped unanswered", {}}));
            });
        }
    }

    void operator()(std::optional<Bytes> reply) {
        if (const BinaryReply once = std::exchange(_reply, {})) {
            once(std::move(reply));
        }
    }

private:
    BinaryReply _reply;
};

BinaryReply calledOnce(BinaryReply reply) {
    if (!reply) {
        return {};
    }
    return [once = std::make_shared<OnceReply>(std::move(reply))](std::optional<Bytes> bytes) {
        (*once)(std::move(bytes));
    };
}

}  // namespace

// Every task and responder refers to the pair only through a weak pointer, so a delivery or
// a reply that comes after the pair is gone is dropped instead of touching freed memory (its
// sender hears that it was dropped).
struct LocalMessengerPair::Shared : std::enable_shared_from_this<Shared> {
    class Endpoint final : public BinaryMessenger {
    public:
        Endpoint(Shared& shared, int side) : _shared(shared), _side(side) {}

        void send(const std::string& channel, Bytes message, BinaryReply reply) override {
            _shared.post([weak = _shared.weak_from_this(), to = 1 - _side, channel, message = std::move(message),
                          reply = calledOnce(std::move(reply))]() mutable {
                if (const auto shared = weak.lock()) {
                    shared->deliver(to, channel, std::move(message), std::move(reply));
                }
            });
        }

        HandlerToken setHandler(const std::string& channel, BinaryHandler handler) override {
            if (!handler) {
                _handlers.erase(channel);
                return 0;
            }
            const HandlerToken token = ++_lastToken;
            _handlers[channel] = {token, std::move(handler)};
            return token;
        }

        void removeHandler(const std::string& channel, HandlerToken token) override {
            const auto it = _handlers.find(channel);
            if (it != _handlers.end() && it->second.token == token) {
                _handlers.erase(it);
            }
        }

        const BinaryHandler* handler(const std::string& channel) const {
            const auto it = _handlers.find(channel);
            return it == _handlers.end() ? nullptr : &it->second.handler;
        }

    private:
        struct Registration {
            HandlerToken token;
            BinaryHandler handler;
        };

        Shared& _shared;
        int _side;
        std::map<std::string, Registration> _handlers;
        HandlerToken _lastToken = 0;
    };

    class Responder final : public BinaryResponder {
    public:
        Responder(std::weak_ptr<Shared> shared, BinaryReply reply)
            : _shared(std::move(shared)), _reply(std::move(reply)) {}

        ~Responder() override { respond({}); }

        bool respond(Bytes reply) override {
            if (_answered) {
                return false;
            }
            _answered = true;
            if (!_reply) {
                return true;
            }
            if (const auto shared = _shared.lock()) {
                shared->post([weak = _shared, callback = std::move(_reply), reply = std::move(reply)]() mutable {
                    if (!weak.expired()) {
                        callback(std::move(reply));
                    }
                });
            }
            return true;
        }

        bool answered() const override { return _answered; }

    private:
        std::weak_ptr<Shared> _shared;
        BinaryReply _reply;
        bool _answered = false;
    };

    explicit Shared(TaskPoster taskPoster) : poster(std::move(taskPoster)), endpoints{{*this, 0}, {*this, 1}} {}

    void post(std::function<void()> task) {
        if (poster) {
            poster(std::move(task));
        } else {
            task();
        }
    }

    void deliver(int to, const std::string& channel, Bytes message, BinaryReply reply) {
        const BinaryHandler* found = endpoints[to].handler(channel);
        if (found == nullptr) {
            if (reply) {
                post([weak = weak_from_this(), reply = std::move(reply)] {
                    if (!weak.expired()) {
                        reply(std::nullopt);
                    }
                });
            }
            return;
        }
        // A copy: the handler may replace or remove itself while it runs.
        const BinaryHandler handler = *found;
        handler(std::move(message), std::make_shared<Responder>(weak_from_this(), std::move(reply)));
    }

    TaskPoster poster;
    Endpoint endpoints[2];
};

LocalMessengerPair::LocalMessengerPair(TaskPoster poster) : _shared(std::make_shared<Shared>(std::move(poster))) {}

LocalMessengerPair::~LocalMessengerPair() = default;

BinaryMessenger& LocalMessengerPair::host() {
    return _shared->endpoints[0];
}

BinaryMessenger& LocalMessengerPair::app() {
    return _shared->endpoints[1];
}

}  // namespace tarvo::channel
