#include "core_guard.h"

#include <tlhelp32.h>

#include <mutex>

namespace tarvo::host {
namespace {

constexpr wchar_t kCoreImageName[] = L"sing-box.exe";

// Whether the snapshot's entry for the process names the host as parent and the core's image.
bool IsOwnCoreChild(DWORD processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool accepted = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == processId) {
            accepted = entry.th32ParentProcessID == GetCurrentProcessId() &&
                       CompareStringOrdinal(entry.szExeFile, -1, kCoreImageName, -1, TRUE) == CSTR_EQUAL;
            break;
        }
    }
    CloseHandle(snapshot);
    return accepted;
}

}  // namespace

HANDLE CreateCoreJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

bool GuardCoreProcess(DWORD processId) {
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId);
    if (process == nullptr) {
        return false;
    }
    const bool accepted = IsOwnCoreChild(processId);
    // Made once for the life of the host and never closed: the system closes it when the host
    // ends, which ends every process in it. A failed creation is not retried.
    static std::once_flag once;
    static HANDLE job = nullptr;
    std::call_once(once, [] { job = CreateCoreJob(); });
    const bool guarded = accepted && job != nullptr && AssignProcessToJobObject(job, process);
    CloseHandle(process);
    return guarded;
}

}  // namespace tarvo::host
