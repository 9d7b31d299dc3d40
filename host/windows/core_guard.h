#pragma once
// Ends the proxy core together with the host: the host's own "sing-box.exe" child goes into a
// job object that the system closes, killing its processes, when the host ends for any reason.

#include <winsock2.h>
#include <windows.h>

namespace tarvo::host {

// True when `processId` is the host's direct child named "sing-box.exe" and now in the job.
bool GuardCoreProcess(DWORD processId);

// An unnamed job whose only limit is kill-on-job-close; null when it cannot be made.
HANDLE CreateCoreJob();

}  // namespace tarvo::host
