/*
 * Supplies the control server's address and HTTP settings from build-time values, which
 * environment variables can override or extend in development builds only.
 */
#include "services/control/official_control_server.hpp"

#include <QtGlobal>

namespace tarvo::control {

#ifdef TARVO_DEV_BUILD
namespace {

// A development setting from the environment, trimmed; empty when unset.
QString devSetting(const char *name) { return qEnvironmentVariable(name).trimmed(); }

} // namespace
#endif

QString officialControlBaseUrl() {
#ifdef TARVO_DEV_BUILD
    // The setting arrives trimmed, so a variable holding only spaces falls through to the built-in
    // URL.
    if (const QString url = devSetting("TARVO_DEV_CONTROL_URL"); !url.isEmpty()) {
        return url;
    }
#endif
    return QStringLiteral(TARVO_CONTROL_BASE_URL);
}

http::HttpClientSettings controlHttpClientSettings() {
    http::HttpClientSettings settings;
#ifdef TARVO_DEV_BUILD
    settings.extraCaFile = devSetting("TARVO_DEV_CA_FILE");
#endif
    return settings;
}

} // namespace tarvo::control
