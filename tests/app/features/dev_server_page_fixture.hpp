#pragma once
// The fixture of the pages' runs against the dev control server: the server on 127.0.0.1 (over
// TLS where the build trusts its certificate), the application's own development settings pointing
// at it, no proxy in between, and the admin client of its "/_dev/" routes.

#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "control_test_support.hpp"
#include "demo_data.hpp"
#include "dev_control_server_process.hpp"

#include <QDateTime>

namespace tarvo::testing {

class DevServerPageFixture : public ControlClientTest {
protected:
    DevServerPageFixture() : server(options()), adminClient(server) {
        qputenv("TARVO_DEV_CONTROL_URL", server.url().toUtf8());
        qputenv("TARVO_DEV_CA_FILE", server.certificateFile().toUtf8());
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(proxy);
        }
    }
    ~DevServerPageFixture() override {
        qunsetenv("TARVO_DEV_CONTROL_URL");
        qunsetenv("TARVO_DEV_CA_FILE");
    }

    // The application's client of the server, as the pages are handed it.
    [[nodiscard]] std::shared_ptr<control::ControlApiClient> serverClient() {
        return makeClient(kDevServerTls ? control::officialControlBaseUrl() : server.url(),
                          control::ControlApiClient::Services::standard());
    }
    // Posts to an admin route and checks the status of its answer.
    void admin(const char *path, json::Json body, int status) {
        ASSERT_EQ(await(adminClient.call("POST", QString::fromLatin1(path), std::move(body))).status, status);
    }

    DevControlServerProcess server;
    ControlServerClient adminClient;
    // The pages' timers: a fake clock that starts at the real time.
    FakeClock pageClock{Instant::fromMilliseconds(QDateTime::currentMSecsSinceEpoch())};

private:
    static DevControlServerProcess::Options options() {
        DevControlServerProcess::Options o;
        o.tls = kDevServerTls;
        return o;
    }
};

} // namespace tarvo::testing
