#pragma once

#include <winsock2.h>
#include <windows.h>

#include <vector>

namespace tarvo::platforms {

// A job object that a child is created in (atomically, through the start-up attribute list, so a
// grandchild started at once is in it too). Closing it ends whatever still runs in it.
class WindowsJob {
public:
    WindowsJob();
    ~WindowsJob();
    WindowsJob(const WindowsJob &) = delete;
    WindowsJob &operator=(const WindowsJob &) = delete;

    // The start-up information to create the child with: `base` extended by the job (the result
    // stays valid as long as this object), and the creation flags that go with it, including a
    // console process group of the child's own.
    [[nodiscard]] STARTUPINFOW *startupInfoFor(const STARTUPINFOW &base);
    [[nodiscard]] DWORD creationFlags() const;

    // Ends every process in the job; false when there is no job.
    bool terminate();

private:
    HANDLE _job = nullptr;
    std::vector<unsigned char> _attributeBuffer;
    LPPROC_THREAD_ATTRIBUTE_LIST _attributes = nullptr;
    STARTUPINFOEXW _startup{};
};

// Sends a console break event to the console process group that `processId` leads (started with
// CREATE_NEW_PROCESS_GROUP), attaching to its console when this process has none. False when the
// event could not be sent (the child has no console, for one).
bool sendConsoleBreak(DWORD processId);

} // namespace tarvo::platforms
