#pragma once

#include "base/errors/app_exception.hpp"

#include <memory>

namespace tarvo::async {

// Lets a coroutine that outlives a co_await tell whether its owner still exists. The owner keeps a
// LivenessGuard as a member; the coroutine takes a token before waiting and checks it after.
// (QObject owners may use QPointer for the same purpose.)
class LivenessGuard {
public:
    class Token {
    public:
        [[nodiscard]] bool isAlive() const noexcept { return !_flag.expired(); }
        explicit operator bool() const noexcept { return isAlive(); }
        // After a wait: the owner is gone, so the coroutine ends as its waiters would see a
        // producer that went away, touching nothing of the owner.
        void throwIfGone() const {
            if (!isAlive()) {
                throw BrokenPromiseException();
            }
        }

    private:
        friend class LivenessGuard;
        explicit Token(std::weak_ptr<void> flag) : _flag(std::move(flag)) {}
        std::weak_ptr<void> _flag;
    };

    LivenessGuard() = default;
    // A copied or moved owner is a different owner: it gets its own guard.
    LivenessGuard(const LivenessGuard &) : LivenessGuard() {}
    LivenessGuard &operator=(const LivenessGuard &) { return *this; }

    [[nodiscard]] Token token() const { return Token(_flag); }

private:
    std::shared_ptr<void> _flag = std::make_shared<char>(0);
};

} // namespace tarvo::async
