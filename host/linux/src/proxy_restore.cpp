#include "proxy_restore.hpp"

#include "tarvo/host/proxy_settings_file.hpp"

#include <stdexcept>

namespace tarvo::host {

bool restoreProxyFromRecovery() {
    try {
        ProxySettingsFile file(ProxySettingsFile::DefaultPath());
        FileProxyRecoveryStore store(file);
        // Readers of the file read it afresh, so there is no one to notify.
        return RestoreProxyFromRecovery(store, [] {});
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace tarvo::host
