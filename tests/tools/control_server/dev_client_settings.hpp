#pragma once
// The development settings through which the application's own composition reaches a dev control
// server: its URL and its certificate, with no proxy from the environment between them. Set while
// this object lives.

#include "dev_control_server_process.hpp"

#include <QtGlobal>

namespace tarvo::testing {

class DevClientSettings {
public:
    explicit DevClientSettings(const DevControlServerProcess &server) {
        qputenv("TARVO_DEV_CONTROL_URL", server.url().toUtf8());
        // The client picks its proxy from the environment: none, so a developer's proxy does not
        // stand between it and the loopback server.
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(proxy);
        }
        qputenv("TARVO_DEV_CA_FILE", server.certificateFile().toUtf8());
    }
    ~DevClientSettings() {
        qunsetenv("TARVO_DEV_CONTROL_URL");
        qunsetenv("TARVO_DEV_CA_FILE");
    }
    DevClientSettings(const DevClientSettings &) = delete;
    DevClientSettings &operator=(const DevClientSettings &) = delete;
};

} // namespace tarvo::testing
