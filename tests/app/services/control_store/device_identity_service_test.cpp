/*
 * Checks the registration data that describes this computer to the control server and the
 * identifier that goes with it. `current` reads the system information and takes the identifier
 * from the credential store, creating and storing one when none is usable. The identifier must
 * therefore last as long as the store does, whatever happens to the session or the host name.
 */
#include "services/control/device_identity_service.hpp"

#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fstream>

namespace tarvo::control {
namespace {

// The computer as a test sets it up.
class FixedSystemInfo final : public platforms::SystemInfo {
public:
    // Left open to tests, which change it after the service has been built; an empty optional
    // means the computer has no name.
    std::optional<QString> host = QStringLiteral("office-pc");
    [[nodiscard]] std::optional<QString> hostName() const override { return host; }
    [[nodiscard]] QString operatingSystemVersion() const override { return QStringLiteral("Windows 10 Pro 22H2"); }
};

class DeviceIdentityServiceTest : public tarvo::testing::QtAppTest {
protected:
    tarvo::testing::PluginSecureStore fixture;
    ControlCredentialStore credentials{fixture.store()};
    // `identity` is built from `credentials` and `system`, so both are declared before it.
    FixedSystemInfo system;
    DeviceIdentityService identity{credentials, system};
};

TEST_F(DeviceIdentityServiceTest, RegistrationOfThisComputer) {
    const ControlDeviceRegistration registration = await(identity.current());
    EXPECT_EQ(registration.name, u"office-pc");
    EXPECT_EQ(registration.model, u"office-pc");
    EXPECT_EQ(registration.platform, u"windows");
    EXPECT_EQ(registration.systemVersion, u"Windows 10 Pro 22H2");
    EXPECT_EQ(registration.appVersion, u"1.0.1");
    EXPECT_EQ(registration.publicKey, u"");

    // Exactly 43 letters, digits, `-` or `_`. The anchors rule out padding and longer text.
    static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(urlSafe.match(registration.clientIdentifier).hasMatch()) << registration.clientIdentifier.toStdString();
    EXPECT_EQ(await(credentials.readDeviceIdentifier()), registration.clientIdentifier) << "stored before use";

    // The next call must see the change, so the host name is read afresh each time. Name and model
    // become empty while the identifier stays.
    system.host.reset();
    const ControlDeviceRegistration unnamed = await(identity.current());
    EXPECT_EQ(unnamed.name, u"");
    EXPECT_EQ(unnamed.model, u"");
    EXPECT_EQ(unnamed.clientIdentifier, registration.clientIdentifier);
}

TEST_F(DeviceIdentityServiceTest, IdentifierSurvivesRestartsAndSignOutsAndAnotherComputerGetsItsOwn) {
    const QString first = await(identity.current()).clientIdentifier;
    // Neither signing out nor a restart of the plugin may lose the identifier.
    await(credentials.clearSession());
    fixture.restartPlugin();
    EXPECT_EQ(await(identity.current()).clientIdentifier, first);

    // The second store is used with the same system information, so a different result shows that
    // the identifier is not derived from the host name.
    tarvo::testing::PluginSecureStore otherComputer;
    const ControlCredentialStore otherCredentials(otherComputer.store());
    EXPECT_NE(await(DeviceIdentityService(otherCredentials, system).current()).clientIdentifier, first);

    await(credentials.saveDeviceIdentifier(QString()));
    EXPECT_NE(await(identity.current()).clientIdentifier, QString()) << "an empty identifier is replaced";
}

TEST_F(DeviceIdentityServiceTest, ACorruptStoreFileIsSurvived) {
    const QString first = await(identity.current()).clientIdentifier;
    // The file is overwritten before the restart, so the new plugin instance meets the damaged
    // content when it loads.
    std::ofstream(fixture.file(), std::ios::trunc) << "\x01garbage";
    fixture.restartPlugin();
    const QString fresh = await(identity.current()).clientIdentifier;
    EXPECT_NE(fresh, first) << "the old store was moved aside";
    EXPECT_EQ(fresh.size(), 43);
    // The replacement must have been stored as well, or each call would give a new identifier.
    EXPECT_EQ(await(identity.current()).clientIdentifier, fresh);
}

} // namespace
} // namespace tarvo::control
