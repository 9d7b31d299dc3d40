/*
 * Checks how the base URL of the control server is chosen from the built-in value and the
 * development environment variables. Each `ScopedEnvironment` must stay in scope while the
 * settings are read.
 */
#include "services/control/official_control_server.hpp"

#include "engine/plugins/scoped_environment.hpp"

#include <gtest/gtest.h>

namespace tarvo::control {
namespace {

using plugins::test::ScopedEnvironment;

TEST(OfficialControlServer, UsesTheBuiltInHttpsUrlWithoutADevelopmentSetting) {
    // A value of blanks only counts as no setting.
    const ScopedEnvironment url("TARVO_DEV_CONTROL_URL", "  ");
    EXPECT_EQ(officialControlBaseUrl(), QStringLiteral(TARVO_TEST_CONTROL_BASE_URL));
    EXPECT_TRUE(officialControlBaseUrl().startsWith(QLatin1String("https://")));
}

TEST(OfficialControlServer, FollowsTheDevelopmentSettingsOnlyInADevelopmentBuild) {
    // The surrounding blanks must not reach the resulting URL. A build without `TARVO_DEV_BUILD`
    // ignores the variable.
    const ScopedEnvironment url("TARVO_DEV_CONTROL_URL", " https://127.0.0.1:4443/ ");
    const ScopedEnvironment ca("TARVO_DEV_CA_FILE", "/tmp/dev-ca.pem");
#ifdef TARVO_DEV_BUILD
    EXPECT_EQ(officialControlBaseUrl(), QStringLiteral("https://127.0.0.1:4443/"));
    EXPECT_EQ(controlHttpClientSettings().extraCaFile, QStringLiteral("/tmp/dev-ca.pem"));
#else
    EXPECT_EQ(officialControlBaseUrl(), QStringLiteral(TARVO_TEST_CONTROL_BASE_URL));
#endif
}

} // namespace
} // namespace tarvo::control
