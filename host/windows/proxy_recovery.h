#pragma once
// Undoing the per-user proxy settings that a connection left behind.

namespace tarvo::host {

// Restores the proxy settings saved in the recovery snapshot. Runs at start-up, at log-off
// and whenever the main window's content is released; must be safe to run at any time.
void RestoreProxyFromRecovery();

}  // namespace tarvo::host
