#pragma once
// The messenger's thread as the plug-in tests play it: tasks posted from any thread wait here
// until the test's own thread runs them.

#include "tarvo/channel/messenger.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tarvo::plugins::test {

class TestLoop {
public:
    channel::TaskPoster poster() {
        return [this](std::function<void()> task) {
            const std::lock_guard<std::mutex> hold(_lock);
            _tasks.push_back(std::move(task));
            _posted.notify_all();
        };
    }

    // Runs the posted tasks as they come until `done` holds or `limit` passes; answers `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock<std::mutex> hold(_lock);
            if (!_posted.wait_until(hold, deadline, [this] { return !_tasks.empty(); })) {
                return done();
            }
            std::function<void()> task = std::move(_tasks.front());
            _tasks.pop_front();
            hold.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex _lock;
    std::condition_variable _posted;
    std::deque<std::function<void()>> _tasks;
};

}  // namespace tarvo::plugins::test
