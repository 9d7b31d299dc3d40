#pragma once
// The Linux stand-in's restore of the proxy settings from the recovery snapshot in the per-user
// proxy settings file; runs at start-up, at the end of the session and when the window goes.

namespace tarvo::host {

// False when there was nothing to restore, it was not in force, a value could not be
// restored, or no user folder is known.
bool restoreProxyFromRecovery();

}  // namespace tarvo::host
