/*
 * Creates a job object whose processes die with its last handle, and the start-up data that places
 * a new child in it. The constructor sets `_attributes` only once the list names the job; while it
 * is null, startupInfoFor and creationFlags describe a plain start outside the job. The two belong
 * together in one CreateProcess call.
 */
#include "platforms/process/windows_job.hpp"


namespace tarvo::platforms {

WindowsJob::WindowsJob() : _job(CreateJobObjectW(nullptr, nullptr)) {
    if (!_job) {
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    SIZE_T size = 0;
    // Asked without a buffer, this call fails and only reports the bytes that a list of one
    // attribute takes.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    _attributeBuffer.resize(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_attributeBuffer.data());
    if (size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        // The list keeps the address of `_job`, not a copy of the handle, so the member must stay
        // in place until the list is deleted.
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &_job, sizeof _job, nullptr, nullptr)) {
            _attributes = list;
        } else {
            DeleteProcThreadAttributeList(list);
        }
    }
}

WindowsJob::~WindowsJob() {
    if (_attributes) {
        DeleteProcThreadAttributeList(_attributes);
    }
    if (_job) {
        CloseHandle(_job);
    }
}

STARTUPINFOW *WindowsJob::startupInfoFor(const STARTUPINFOW &base) {
    _startup = {};
    _startup.StartupInfo = base;
    if (_attributes) {
        _startup.StartupInfo.cb = sizeof _startup;
        _startup.lpAttributeList = _attributes;
    }
    return &_startup.StartupInfo;
}

DWORD WindowsJob::creationFlags() const {
    return CREATE_NEW_PROCESS_GROUP | (_attributes ? EXTENDED_STARTUPINFO_PRESENT : 0);
}

// Without the list no child was placed in the job through this class, so there is nothing to end.
bool WindowsJob::terminate() { return _job && _attributes && TerminateJobObject(_job, 1); }

bool sendConsoleBreak(DWORD processId) {
    // A process with a console shares it with the children that QProcess starts; a GUI process
    // (the client) reaches the child's own console by attaching to it for the moment.
    if (GetConsoleWindow()) {
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId) != 0;
    }
    if (!AttachConsole(processId)) {
        return false;
    }
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId) != 0;
    // A process can be attached to one console at a time, so the next AttachConsole depends on
    // this release.
    FreeConsole();
    return sent;
}

} // namespace tarvo::platforms
