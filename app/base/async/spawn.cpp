/*
 * Routes exceptions from spawned tasks and deferred callbacks into reportUncaughtError, which
 * reads one sink shared by the whole process.
 */
#include "base/async/spawn.hpp"

#include "base/errors/app_exception.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include <utility>

namespace tarvo::async {
namespace {

// Built on first use, so a report made during static initialisation already finds it.
UncaughtErrorSink &installedSink() {
    static UncaughtErrorSink sink;
    return sink;
}

QCoro::Task<void> watch(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

} // namespace

void setUncaughtErrorSink(UncaughtErrorSink sink) { installedSink() = std::move(sink); }

void reportUncaughtError(std::exception_ptr error) noexcept {
    try {
        if (const auto &sink = installedSink()) {
            sink(error);
        } else {
            qWarning("uncaught error in background task: %s",
                     qUtf8Printable(tarvo::describeException(error)));
        }
    } catch (...) {
        // The last resort has nowhere further to send its own failure.
    }
}

// Discarding the returned task does not stop it: QCoro starts it at once, and its frame owns the
// inner task until that ends.
void spawn(QCoro::Task<void> task) { watch(std::move(task)); }

void runLater(std::function<void()> work) {
    // Without a dispatcher the timer would never fire, so the work runs before this call returns.
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) {
        invokeReportingErrors(work);
        return;
    }
    QTimer::singleShot(0, [work = std::move(work)] { invokeReportingErrors(work); });
}

} // namespace tarvo::async
