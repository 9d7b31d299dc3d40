#pragma once

#include "base/async/spawn.hpp"

#include <functional>
#include <map>
#include <memory>

namespace tarvo::async {

// A stream of values for any number of listeners. Each value reaches the listeners subscribed when
// it was sent, on a later turn of the event loop; there is no replay, and values sent while nobody
// listens are lost.
template <typename T>
class Broadcast {
public:
    using Listener = std::function<void(const T &)>;

    // Ends the listening when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<std::map<int, Listener>> listeners, int key)
            : _listeners(std::move(listeners)), _key(key) {}
        Subscription(Subscription &&other) noexcept { *this = std::move(other); }
        Subscription &operator=(Subscription &&other) noexcept {
            reset();
            _listeners = std::exchange(other._listeners, {});
            _key = other._key;
            return *this;
        }
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription() { reset(); }
        void reset() {
            if (const auto listeners = _listeners.lock()) {
                listeners->erase(_key);
            }
            _listeners.reset();
        }

    private:
        std::weak_ptr<std::map<int, Listener>> _listeners;
        int _key = 0;
    };

    [[nodiscard]] Subscription listen(Listener listener) {
        const int key = ++_keys;
        _listeners->emplace(key, std::move(listener));
        return Subscription(_listeners, key);
    }

    void send(T value) {
        for (const auto &[key, listener] : *_listeners) {
            // A listener that unsubscribes before the delivery turn no longer receives the value.
            runLater([weak = std::weak_ptr(_listeners), key, value] {
                if (const auto listeners = weak.lock()) {
                    if (const auto found = listeners->find(key); found != listeners->end()) {
                        const Listener deliver = found->second;
                        deliver(value);
                    }
                }
            });
        }
    }

private:
    std::shared_ptr<std::map<int, Listener>> _listeners = std::make_shared<std::map<int, Listener>>();
    int _keys = 0;
};

} // namespace tarvo::async
