#pragma once
// Whether a process owns the proxy core's two loopback listening ports, from the kernel's TCP
// table (/proc/net/tcp) and the process's open files (/proc/<pid>/fd).

#include <sys/types.h>

namespace tarvo::host {

// True when the process has IPv4 TCP listeners on 127.0.0.1 at both ports.
bool ProcessOwnsListeners(pid_t processId, int firstPort, int secondPort);

}  // namespace tarvo::host
