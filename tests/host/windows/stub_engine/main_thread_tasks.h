#pragma once
// Runs tasks later, one per message, on the message loop of the thread that created this
// object, so no messenger delivery runs inside its sender's stack. Tasks may be posted from any
// thread.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace tarvo::stub {

class MainThreadTasks {
public:
    MainThreadTasks();
    ~MainThreadTasks();  // tasks that have not run yet are dropped
    MainThreadTasks(const MainThreadTasks&) = delete;
    MainThreadTasks& operator=(const MainThreadTasks&) = delete;

    void Post(std::function<void()> task);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void RunNext();

    HWND _window = nullptr;  // message-only
    std::mutex _lock;  // guards the queue
    std::deque<std::function<void()>> _queue;
};

// The stub engine's own module, for its window classes.
HINSTANCE StubModule();

}  // namespace tarvo::stub
