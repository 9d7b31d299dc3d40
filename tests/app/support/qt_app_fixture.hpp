#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tarvo::testing {

// One QCoreApplication for the whole test program; the event loop is spun by the tests.
class QtAppTest : public ::testing::Test {
protected:
    // Runs what the test's objects left for a later turn (waiters failed when their producer went
    // away) before the next test, so none of it outlives the test. The derived fixture's members
    // are gone by now.
    ~QtAppTest() override {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "tarvo-test";
            static char *argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

    // Processes events until `done` holds or `limit` passes; returns whether it holds. `eachTurn`
    // runs after every turn of the loop (a test moving its fake clock along, for example). The
    // default limit only bounds a failing wait: a busy machine running a sanitizer build can take
    // seconds for what is instant when idle, and a wait that succeeds returns at once.
    static bool spinUntil(const std::function<bool()> &done,
                          std::chrono::milliseconds limit = std::chrono::seconds(30),
                          const std::function<void()> &eachTurn = {}) {
        QDeadlineTimer deadline(limit);
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, eachTurn ? 5 : 20);
            if (eachTurn) {
                eachTurn();
            }
        }
        return true;
    }

    // Runs the event loop until `task` ends; returns its value or rethrows its error (unlike
    // QCoro::waitFor, which never returns when the task fails).
    template <typename T>
    static T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10),
                   const std::function<void()> &eachTurn = {}) {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
        bool done = false;
        [](QCoro::Task<T> awaited, auto &out, std::exception_ptr &failure, bool &finished) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await awaited;
                    out = true;
                } else {
                    out.emplace(co_await awaited);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        }(std::move(task), value, error, done);
        if (!spinUntil([&done] { return done; }, limit, eachTurn)) {
            throw std::runtime_error("the task did not finish in time");
        }
        if (error) {
            std::rethrow_exception(error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*value);
        }
    }
};

} // namespace tarvo::testing
