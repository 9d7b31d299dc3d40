#pragma once
// The application shell over fakes at its platform seams, with the real control client against
// the dev control server on loopback (over HTTPS where the build trusts its certificate), a
// scripted gate that signs in and registers this computer for real, and the shell's timers on a
// fake clock that starts at the real time, so that the server's own time checks hold.

#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "demo_data.hpp"
#include "dev_client_settings.hpp"
#include "dev_control_server_process.hpp"
#include "shell_test_fixture.hpp"

#include <chrono>

namespace tarvo::testing {

class ShellDevServerTest : public ShellTest {
protected:
    ShellDevServerTest() : _admin(_server) {
        client = control::ControlApiClient::create(
            QUrl(kDevServerTls ? control::officialControlBaseUrl() : _server.url()),
            control::ControlApiClient::Services::standard());
        fakes.clock.setWallTime(realNow());
    }
    ~ShellDevServerTest() override { shell.reset(); }

    static Instant realNow() {
        return Instant::fromMicroseconds(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }

    static DevControlServerProcess::Options serverOptions() {
        DevControlServerProcess::Options options;
        options.tls = kDevServerTls;
        return options;
    }

    // The gate's part: a real sign-in and device registration, handed over as the session.
    control::ControlSession signIn(const QString &computer, const char *username = kMember,
                                   const char *password = kMemberPassword) {
        const auto login = await(client->login(QString::fromLatin1(username), QString::fromLatin1(password)));
        control::ControlDeviceRegistration registration;
        registration.clientIdentifier = computer;
        registration.name = QStringLiteral("Test PC");
        registration.platform = QStringLiteral("windows");
        registration.systemVersion = QStringLiteral("Windows 11");
        registration.appVersion = QStringLiteral("1.6.0");
        registration.model = QStringLiteral("Desktop");
        const auto device = await(client->registerDevice(login.accessToken, registration));
        EXPECT_EQ(await(client->bindDeviceSession(login.accessToken, device.deviceToken)).name, QStringLiteral("Test PC"));
        auto shown = session(login.user.id, login.accessToken, device.deviceToken);
        shown.user = login.user;
        shown.logout = [this, access = login.accessToken]() -> QCoro::Task<void> {
            ++logouts;
            auto ending = client->logout(access);
            co_await ending;
        };
        return shown;
    }

    bool waitFor(const std::function<bool()> &done) { return spinUntil(done, std::chrono::seconds(15)); }

    [[nodiscard]] QString server() const { return client->baseUri().toString(); }

    DevControlServerProcess _server{serverOptions()};
    DevClientSettings _settings{_server};
    ControlServerClient _admin;
};

} // namespace tarvo::testing
