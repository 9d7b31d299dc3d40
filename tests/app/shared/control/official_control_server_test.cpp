/*
 * Checks which base URL and extra CA file the control settings yield for given environment
 * variables. Each test sets the variables through a scope object before it asks, and their old
 * state returns when the test ends.
 */
#include "control/official_control_server.hpp"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace tarvo::control {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedVariable {
public:
    // The old state is read in the initialisers, before the body overwrites it. Only the pointer
    // to name is kept, so the name must outlive the object, as a literal does.
    ScopedVariable(const char *name, const QByteArray &value) : _name(name), _old(qgetenv(name)), _had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (_had) {
            qputenv(_name, _old);
        } else {
            qunsetenv(_name);
        }
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *_name;
    QByteArray _old;
    bool _had;
};

TEST(OfficialControlServer, UsesTheBuiltInHttpsUrlWithoutADevelopmentSetting) {
    // A value of blanks alone counts as no setting.
    const ScopedVariable url("TARVO_DEV_CONTROL_URL", "  ");
    EXPECT_EQ(officialControlBaseUrl(), QStringLiteral(TARVO_TEST_CONTROL_BASE_URL));
    EXPECT_TRUE(officialControlBaseUrl().startsWith(QLatin1String("https://")));
}

TEST(OfficialControlServer, FollowsTheDevelopmentSettingsOnlyInADevelopmentBuild) {
    // The surrounding blanks are expected to be trimmed, while the trailing slash stays.
    const ScopedVariable url("TARVO_DEV_CONTROL_URL", " https://127.0.0.1:4443/ ");
    const ScopedVariable ca("TARVO_DEV_CA_FILE", "/tmp/dev-ca.pem");
#ifdef TARVO_DEV_BUILD
    EXPECT_EQ(officialControlBaseUrl(), QStringLiteral("https://127.0.0.1:4443/"));
    EXPECT_EQ(controlHttpClientSettings().extraCaFile, QStringLiteral("/tmp/dev-ca.pem"));
#else
    EXPECT_EQ(officialControlBaseUrl(), QStringLiteral(TARVO_TEST_CONTROL_BASE_URL));
#endif
}

} // namespace
} // namespace tarvo::control
