#include "engine_tasks.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <memory>
#include <utility>

namespace tarvo::engine {

class EngineTasks::Waiting {
public:
    explicit Waiting(std::atomic<std::size_t>& count) : _count(&count) { ++count; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() { end(); }

    // Called as the task starts: the task may end the engine, and this count with it.
    void end() {
        if (_count != nullptr) {
            --*std::exchange(_count, nullptr);
        }
    }

private:
    std::atomic<std::size_t>* _count;
};

channel::TaskPoster EngineTasks::poster() {
    return [this](std::function<void()> task) {
        QMetaObject::invokeMethod(
            &_receiver,
            [waiting = std::make_shared<Waiting>(_waiting), task = std::move(task)] {
                waiting->end();
                task();
            },
            Qt::QueuedConnection);
    };
}

void EngineTasks::dropWaiting() {
    // The dropped tasks are deleted outside Qt's lock of the queue, so what their replies post
    // waits for the next round.
    while (_waiting > 0) {
        QCoreApplication::removePostedEvents(&_receiver, QEvent::MetaCall);
    }
}

}  // namespace tarvo::engine
