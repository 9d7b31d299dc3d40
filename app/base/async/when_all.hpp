#pragma once

#include "base/async/future.hpp"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

namespace tarvo::async {

// Waits for every task (they already run side by side). When one or more fail, the error of the
// one that failed first in time is raised, after all have ended.
template <typename T>
[[nodiscard]] QCoro::Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>>
whenAll(std::vector<QCoro::Task<T>> tasks) {
    std::vector<Future<T>> futures;
    futures.reserve(tasks.size());
    for (auto &task : tasks) {
        futures.push_back(share(std::move(task)));
    }
    auto firstError = std::make_shared<std::exception_ptr>();
    for (const auto &future : futures) {
        future.onSettled([future, firstError] {
            if (!*firstError && future.hasError()) {
                *firstError = future.error();
            }
        });
    }
    for (const auto &future : futures) {
        co_await future.settled();
    }
    if (*firstError) {
        std::rethrow_exception(*firstError);
    }
    if constexpr (!std::is_void_v<T>) {
        std::vector<T> results;
        results.reserve(futures.size());
        for (const auto &future : futures) {
            results.push_back(co_await future);
        }
        co_return results;
    }
}

} // namespace tarvo::async
