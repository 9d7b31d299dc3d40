#pragma once

#include "base/async/future.hpp"

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarvo::async {

// Runs operations strictly one after another in the order they were queued. Each operation
// starts once the previous one has finished, whatever its outcome, and its caller receives the
// operation's own result or error; a failed operation never blocks the chain.
class SerialChain {
public:
    SerialChain() = default;
    SerialChain(const SerialChain &) = delete;
    SerialChain &operator=(const SerialChain &) = delete;
    // Queued operations usually use their owner's members, and the owner goes with the chain: an
    // operation not yet started never starts, and its caller fails with BrokenPromiseException on
    // a later turn of the event loop. The one running goes on to its end.
    ~SerialChain() { _state->queue.clear(); }

    // Queues `operation` (a callable returning a QCoro::Task) and waits for its outcome. Bind the
    // task to a name before awaiting it: GCC 12 destroys a lambda written inside the co_await twice.
    template <typename Operation>
    [[nodiscard]] auto enqueue(Operation operation) -> std::invoke_result_t<Operation> {
        using Result = typename std::invoke_result_t<Operation>::value_type;
        auto job = std::make_unique<OperationJob<Operation, Result>>(std::move(operation));
        auto outcome = job->outcome.future();
        _tail = job->finished.future();
        _state->queue.push_back(std::move(job));
        if (!_state->running) {
            _state->running = true;
            drive(_state);
        }
        return awaitOutcome(std::move(outcome));
    }

    // Completes when every operation queued so far has finished; never fails.
    [[nodiscard]] QCoro::Task<void> drained() const { return _tail.settled(); }

private:
    struct Job {
        virtual ~Job() = default;
        // Never fails: the operation's outcome goes to its caller.
        virtual QCoro::Task<void> run() = 0;
        Promise<void> finished;
    };

    template <typename Operation, typename Result>
    struct OperationJob final : Job {
        explicit OperationJob(Operation op) : operation(std::move(op)) {}

        QCoro::Task<void> run() override {
            try {
                co_await detail::forward(operation(), outcome);
            } catch (...) {
                outcome.fail(std::current_exception()); // the operation threw before its task began
            }
            this->finished.complete();
        }

        Operation operation;
        Promise<Result> outcome;
    };

    struct State {
        std::deque<std::unique_ptr<Job>> queue;
        bool running = false;
    };

    // One loop runs the queue: an operation that finishes at once lets the loop go on to the next
    // one instead of starting it from inside the previous one's completion, so the stack stays flat
    // however many operations are queued.
    static QCoro::Task<void> drive(std::shared_ptr<State> state) {
        while (!state->queue.empty()) {
            const auto job = std::move(state->queue.front());
            state->queue.pop_front();
            co_await job->run();
        }
        state->running = false;
    }

    template <typename Result>
    static QCoro::Task<Result> awaitOutcome(Future<Result> outcome) {
        co_return co_await outcome;
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
    Future<void> _tail = Future<void>::ready();
};

} // namespace tarvo::async
