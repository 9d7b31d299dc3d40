#pragma once

#include <QFile>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvo::diagnostics::io {

// The one worker thread of the diagnostics' file work. A single thread keeps every step of the
// log and the queue (a listing with its deletions, one file's write and rename) whole with
// respect to the others, while the event loop never waits for the disk.
QThreadPool &workerPool();

// Pushes what was written to `file` through to the disk. False when that fails.
bool syncToDisk(QFile &file);

// Runs `work` on a thread of `pool` and resumes the caller on its own thread with the result, or
// with the exception that `work` threw.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorker(QThreadPool &pool, Work work) {
    using Result = std::invoke_result_t<Work>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(&pool, [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*outcome.value);
    }
}

// Runs `work` on the diagnostics' worker thread, as above.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorker(Work work) {
    return onWorker(workerPool(), std::move(work));
}

} // namespace tarvo::diagnostics::io
