#pragma once
// Whether a process owns the proxy core's two loopback listening ports.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace tarvo::host {

// True when the process has IPv4 TCP listeners on 127.0.0.1 at both ports.
bool ProcessOwnsListeners(DWORD processId, int firstPort, int secondPort);

}  // namespace tarvo::host
