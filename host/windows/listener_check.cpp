/*
 * Searches the system's table of IPv4 TCP listeners for one process's loopback ports, asking first
 * for the table's size and then for its rows.
 */
#include "listener_check.h"

#include <iphlpapi.h>

#include <vector>

namespace tarvo::host {

bool ProcessOwnsListeners(DWORD processId, int firstPort, int secondPort) {
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (size == 0) {
        return false;
    }
    std::vector<unsigned char> buffer(size);
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR) {
        return false;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    bool first = false;
    bool second = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (row.dwOwningPid != processId || row.dwLocalAddr != htonl(INADDR_LOOPBACK)) {
            continue;
        }
        // The port is stored in network byte order: 8080 (0x1F90) reads as 0x901F until ntohs
        // swaps it.
        const int port = ntohs(static_cast<u_short>(row.dwLocalPort));
        // Each port has its own row, in no fixed order, so matches add up over the loop.
        first = first || port == firstPort;
        second = second || port == secondPort;
    }
    return first && second;
}

}  // namespace tarvo::host
