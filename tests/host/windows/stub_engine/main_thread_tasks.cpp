/*
 * Pairs a locked queue with a message-only window. Post adds a task and then sends the window a
 * message; the creating thread's loop hands that message to WindowProc, which finds the object
 * through the window's user data and lets RunNext take one task. The object must be created on the
 * thread that is to run the tasks, and that thread must pump messages.
 */
#include "main_thread_tasks.h"

#include <utility>

namespace tarvo::stub {
namespace {

constexpr wchar_t kClassName[] = L"TarvoStubEngineTasks";
constexpr UINT kRunTaskMessage = WM_APP + 1;

}  // namespace

HINSTANCE StubModule() {
    // Looks up the module by the address of this very function, so it is right in a DLL too. The
    // reference count stays unchanged, so nobody has to free the handle.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&StubModule), &module);
    return module;
}

MainThreadTasks::MainThreadTasks() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    // A second object finds the class already registered and reuses it.
    if (!GetClassInfoExW(StubModule(), kClassName, &windowClass)) {
        windowClass.lpfnWndProc = &MainThreadTasks::WindowProc;
        windowClass.hInstance = StubModule();
        windowClass.lpszClassName = kClassName;
        RegisterClassExW(&windowClass);
    }
    _window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, StubModule(), nullptr);
    SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MainThreadTasks::~MainThreadTasks() {
    DestroyWindow(_window);
}

void MainThreadTasks::Post(std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> hold(_lock);
        _queue.push_back(std::move(task));
    }
    PostMessageW(_window, kRunTaskMessage, 0, 0);
}

void MainThreadTasks::RunNext() {
    std::function<void()> task;
    {
        const std::lock_guard<std::mutex> hold(_lock);
        if (_queue.empty()) {
            return;
        }
        task = std::move(_queue.front());
        _queue.pop_front();
    }
    // Runs after the lock is released, so a task may itself call Post without a deadlock.
    task();
}

LRESULT CALLBACK MainThreadTasks::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunTaskMessage) {
        if (auto* tasks = reinterpret_cast<MainThreadTasks*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            tasks->RunNext();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tarvo::stub
