/*
 * Checks that stored records naming the former control server are rewritten to the official one,
 * and only when the app uses the official server. `migrate` plants records, runs the migration and
 * reads the same keys back, so a test compares whole texts. Other servers, unreadable records and
 * keys outside the migration must come through unchanged.
 */
#include "services/control/official_record_migration.hpp"

#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarvo::control {
namespace {

// The first address is the official one and the second the former one. They differ in the trailing
// slash, which must not matter when addresses are compared.
const OfficialControlUrls urls{QStringLiteral("https://control.tarvo.example/"),
                               QStringLiteral("https://api.tarvo.example")};

class OfficialRecordMigrationTest : public tarvo::testing::QtAppTest {
protected:
    // Stores the records, migrates with `baseUri` and returns every key's text afterwards.
    std::map<QString, std::optional<QString>> migrate(const std::map<QString, QString> &records, const QString &baseUri) {
        // Writing the records first also resets what an earlier call in the same test has
        // migrated.
        for (const auto &[key, text] : records) {
            await(fixture.store().write(key, text));
        }
        await(migrateOfficialControlRecords(fixture.store(), baseUri, urls));
        std::map<QString, std::optional<QString>> after;
        for (const auto &[key, text] : records) {
            after[key] = await(fixture.store().read(key));
        }
        return after;
    }

    tarvo::testing::PluginSecureStore fixture;
};

// Three records name the former server, with and without a trailing slash and with `server` in
// first or second place. The others must stay: one names a foreign server, one is not JSON, and
// the user name only looks like a record under a key that is not migrated.
const std::map<QString, QString> storedRecords = {
    {"control_session_snapshot_v1", R"({"server":"https://api.tarvo.example","accessToken":"a","deviceToken":"d"})"},
    {"control_account_directory_v1", R"({"server":"https://api.tarvo.example/","userId":"u1","nodes":[]})"},
    {"control_public_directory_v1", R"({"server":"https://elsewhere.example/","userId":null,"nodes":[]})"},
    {"control_account_selection_v1", "not json"},
    {"control_public_selection_v1", R"({"userId":null,"server":"https://api.tarvo.example","nodeId":"n"})"},
    {"control_username_v1", R"({"server":"https://api.tarvo.example"})"},
};

TEST_F(OfficialRecordMigrationTest, RecordsOfTheFormerServerMoveToTheOfficialOne) {
    // Both spellings count as the official server, and the records take over the one given:
    // without the slash in `base`, none is added.
    for (const QString &base : {QStringLiteral("https://control.tarvo.example/"), QStringLiteral("https://control.tarvo.example")}) {
        SCOPED_TRACE(base.toStdString());
        const auto after = migrate(storedRecords, base);
        // Only the value of `server` changes. The order and text of the other fields are compared
        // too, so `userId` stays ahead of `server` in the public selection.
        const std::map<QString, std::optional<QString>> expected = {
            {"control_session_snapshot_v1", R"({"server":")" + base + R"(","accessToken":"a","deviceToken":"d"})"},
            {"control_account_directory_v1", R"({"server":")" + base + R"(","userId":"u1","nodes":[]})"},
            {"control_public_directory_v1", storedRecords.at("control_public_directory_v1")},
            {"control_account_selection_v1", QStringLiteral("not json")},
            {"control_public_selection_v1", R"({"userId":null,"server":")" + base + R"(","nodeId":"n"})"},
            {"control_username_v1", storedRecords.at("control_username_v1")},
        };
        EXPECT_EQ(after, expected);
    }
}

TEST_F(OfficialRecordMigrationTest, AnotherBaseUrlChangesNothing) {
    std::map<QString, std::optional<QString>> unchanged;
    for (const auto &[key, text] : storedRecords) {
        unchanged[key] = text;
    }
    EXPECT_EQ(migrate(storedRecords, QStringLiteral("https://self-hosted.example/")), unchanged);
    // A base that is still the former server moves nothing, although three records name it.
    EXPECT_EQ(migrate(storedRecords, QStringLiteral("https://api.tarvo.example/")), unchanged);
}

// The migration must not create a record where there was none.
TEST_F(OfficialRecordMigrationTest, AbsentRecordsStayAbsent) {
    await(migrateOfficialControlRecords(fixture.store(), urls.official, urls));
    EXPECT_EQ(await(fixture.store().read(QStringLiteral("control_session_snapshot_v1"))), std::nullopt);
}

} // namespace
} // namespace tarvo::control
