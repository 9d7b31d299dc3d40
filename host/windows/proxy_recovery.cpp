#include "proxy_recovery.h"

namespace tarvo::host {

void RestoreProxyFromRecovery() {
    // This host does not read the recovery snapshot yet: there is nothing to restore.
}

}  // namespace tarvo::host
