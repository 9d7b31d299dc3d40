#include "base/async/cancellation_token.hpp"

#include "base/errors/app_exception.hpp"

#include <iterator>
#include <utility>

namespace tarvo::async {

struct CancelRegistration::State {
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> handlers;
    CancellationToken::ErrorFactory makeError;
    std::exception_ptr error;
    Promise<void> cancelledSignal;
};

CancelRegistration::CancelRegistration(std::weak_ptr<State> state, std::uint64_t id)
    : _state(std::move(state)), _id(id) {}

CancelRegistration::CancelRegistration(CancelRegistration &&other) noexcept
    : _state(std::move(other._state)), _id(std::exchange(other._id, 0)) {}

CancelRegistration &CancelRegistration::operator=(CancelRegistration &&other) noexcept {
    if (this != &other) {
        reset();
        _state = std::move(other._state);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

CancelRegistration::~CancelRegistration() { reset(); }

void CancelRegistration::reset() {
    if (auto state = _state.lock()) {
        state->handlers.erase(_id);
    }
    _state.reset();
    _id = 0;
}

CancellationToken::CancellationToken(ErrorFactory makeError)
    : _state(std::make_shared<CancelRegistration::State>()) {
    _state->makeError = makeError ? std::move(makeError) : [] {
        return std::make_exception_ptr(OperationCancelledException());
    };
}

void CancellationToken::cancel() const {
    if (_state->cancelled) {
        return;
    }
    auto keep = _state;
    keep->cancelled = true;
    keep->error = keep->makeError();
    // Newest first, so a wait guarded around work that has its own clean-up (an HTTP request on
    // the same token) fails with the token's error rather than with the error of the aborted work.
    // Each handler is taken out just before it runs: one that an earlier handler removed (its
    // owner was destroyed by the work that handler resumed) is gone and never runs. A handler that
    // throws goes to the last resort, so every later handler still runs and every wait still fails.
    while (!keep->handlers.empty()) {
        const auto newest = std::prev(keep->handlers.end());
        const auto handler = std::move(newest->second);
        keep->handlers.erase(newest);
        async::invokeReportingErrors(handler);
    }
    keep->cancelledSignal.complete();
}

bool CancellationToken::isCancelled() const { return _state->cancelled; }

std::exception_ptr CancellationToken::error() const {
    return _state->error ? _state->error : _state->makeError();
}

std::exception_ptr CancellationToken::errorOf(const CancelRegistration::State *state) {
    return state->error;
}

void CancellationToken::throwIfCancelled() const {
    if (_state->cancelled) {
        std::rethrow_exception(_state->error);
    }
}

CancelRegistration CancellationToken::onCancel(std::function<void()> handler) const {
    if (_state->cancelled) {
        handler();
        return {};
    }
    const auto id = _state->nextId++;
    _state->handlers.emplace(id, std::move(handler));
    return CancelRegistration(_state, id);
}

Future<void> CancellationToken::cancelled() const { return _state->cancelledSignal.future(); }

} // namespace tarvo::async
