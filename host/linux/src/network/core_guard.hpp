#pragma once
// Ends the proxy core together with the host, whatever way the host ends (even SIGKILL).
//
// At the first guard the host starts a small guardian process of its own in a session of its
// own. The host keeps the only other end of a socket to it; a guarded core is handed over as a
// process file descriptor (pidfd), so a reused process id is never hit, and the guardian answers
// whether it holds it; cores that have ended make room for new ones. When the host ends the
// socket closes and the guardian kills every core it holds, then ends itself.

#include <sys/types.h>

namespace tarvo::host {

// True when `processId` is the host's direct child running "sing-box" and now guarded.
bool GuardCoreProcess(pid_t processId);

}  // namespace tarvo::host
