#pragma once
// The engine's deliveries and replies between host and application: run later on the UI event
// loop, and dropped before the messengers they use go.

#include "tarvo/channel/messenger.hpp"

#include <QObject>

#include <atomic>
#include <cstddef>
#include <functional>

namespace tarvo::engine {

class EngineTasks {
public:
    EngineTasks() = default;
    EngineTasks(const EngineTasks&) = delete;
    EngineTasks& operator=(const EngineTasks&) = delete;

    // Posts to the event loop through this object, which must outlive the poster; from any
    // thread.
    channel::TaskPoster poster();

    // Drops every task still waiting, and the tasks that the senders of their dropped messages
    // post in turn, until none waits. A dropped task answers its sender as dropped now; a task
    // left waiting would do so once the event loop's own tasks go, after the messengers.
    void dropWaiting();

private:
    // Counts one task from its post until it runs or is dropped.
    class Waiting;

    std::atomic<std::size_t> _waiting = 0;
    QObject _receiver;  // the posted tasks' receiver; it drops those still waiting as it goes
};

}  // namespace tarvo::engine
