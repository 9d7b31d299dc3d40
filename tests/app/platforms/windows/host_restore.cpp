// Restores the proxy settings from the recovery snapshot as the Win32 host does at its start:
// exit code 0 when the snapshot was dealt with and removed, 1 otherwise.
#include "proxy_recovery.h"

int main() { return tarvo::host::RestoreProxyFromRecovery() ? 0 : 1; }
