/*
 * Gives control client tests a network made of queued replies and a clock the test moves. A test
 * queues replies on `transport`, makes a client and then picks one of two paths:
 * `controlFailureOf` runs an operation to its end and hands back its exception, while `started`
 * lets it run on and reports through a shared outcome as the test drives the clock. The client's
 * hooks write into the fixture's own members.
 */
#pragma once

#include "services/control/control_api_client.hpp"
#include "qt_app_fixture.hpp"
#include "scripted_transport.hpp"
#include "base/testing/fake_clock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvo::testing {

inline QCoro::Task<void> finished() { co_return; }

// Drops the result but still rethrows the task's failure, so a caller can await tasks of different
// result types as plain `void`.
template <typename T>
QCoro::Task<void> discarded(QCoro::Task<T> task) {
    co_await task;
}

// The end of a task that runs while the test drives the fake clock.
struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> tracked(QCoro::Task<T> task, std::shared_ptr<TaskOutcome> outcome) {
    // The failure is kept in `outcome`, as the caller has let go of this coroutine. `done` is set
    // on both paths, so a test reads `error` only after `done`.
    try {
        co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

template <typename T>
std::shared_ptr<TaskOutcome> started(QCoro::Task<T> task) {
    // QCoro tasks start at once and run on after their `Task` object is gone, so the result of
    // `tracked` can be dropped. The coroutine holds its own reference to the outcome.
    auto outcome = std::make_shared<TaskOutcome>();
    tracked(std::move(task), outcome);
    return outcome;
}

// A control client over scripted exchanges and a fake clock, with hooks that record their calls.
class ControlClientTest : public QtAppTest {
protected:
    std::shared_ptr<control::ControlApiClient>
    makeClient(const QString &baseUrl = QStringLiteral("https://control.test/")) {
        return makeClient(baseUrl, {transport, clock});
    }

    // A client with the same hooks over other exchanges.
    std::shared_ptr<control::ControlApiClient> makeClient(const QString &baseUrl,
                                                          control::ControlApiClient::Services services) {
        control::ControlApiHooks hooks;
        // Both hooks capture `this`, so the fixture must be alive whenever the client calls them.
        hooks.onRequestFailure = [this](control::ControlRequestFailure failure) {
            reports.push_back(std::move(failure));
            return finished();
        };
        hooks.onNetworkAvailable = [this] { ++networkAvailableCalls; };
        return control::ControlApiClient::create(QUrl(baseUrl), std::move(services), std::move(hooks));
    }

    // Runs the task and returns the ControlApiException it fails with.
    template <typename T>
    ControlApiException controlFailureOf(QCoro::Task<T> task) {
        // A wrong ending adds a test failure and returns a placeholder, `other` or `none`, so the
        // caller's checks on the exception still have an object to read.
        try {
            (void)await(discarded(std::move(task)));
        } catch (const ControlApiException &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "failed with another error: " << e.what();
            return ControlApiException(QStringLiteral("other"), QString());
        }
        ADD_FAILURE() << "the operation succeeded";
        return ControlApiException(QStringLiteral("none"), QString());
    }

    // Clients made without their own services share this transport, and so take their replies from
    // one queue.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::vector<control::ControlRequestFailure> reports;
    int networkAvailableCalls = 0;
};

} // namespace tarvo::testing
