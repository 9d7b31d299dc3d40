/*
 * Exercises the credential store on top of a plugin-backed secure store, from ownership of records
 * to clearing and failures. Tests save and read through `credentials`, while `raw` and `put` go to
 * the underlying store, to check the exact stored text or to plant records the store itself would
 * not write. A directory or selection counts only if both its server and its user match the
 * reader, and a record that cannot be read counts as absent.
 */
#include "services/control/control_credential_store.hpp"

#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"
#include "platforms/secure_store/channel_secure_store.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::control {
namespace {

const QString serverA = QStringLiteral("https://control.example/");
const QString serverB = QStringLiteral("https://other.example/");
const std::optional<QString> userOne = QStringLiteral("u1");

// The prefix shows in the ids which save a list came from: `nodes("public")` gives `public-1` and
// `public-2`. One node has its last field and the other lacks it, so saved lists hold both forms.
std::vector<ControlNodeSummary> nodes(const char *prefix) {
    return {{QString::fromLatin1(prefix) + QStringLiteral("-1"), QStringLiteral("Frankfurt"), QStringLiteral("vless"),
             QStringLiteral("DE")},
            {QString::fromLatin1(prefix) + QStringLiteral("-2"), QStringLiteral("Tokyo"), QStringLiteral("tuic"),
             std::nullopt}};
}

// Ids are enough to tell the lists apart, since each saved list has its own prefix.
QStringList ids(const std::vector<ControlNodeSummary> &list) {
    QStringList result;
    for (const auto &node : list) {
        result.append(node.id);
    }
    return result;
}

class ControlCredentialStoreTest : public tarvo::testing::QtAppTest {
protected:
    // A missing key reads as `<absent>`, which keeps it apart from a key that holds an empty text.
    QString raw(const QString &key) { return await(fixture.store().read(key)).value_or(QStringLiteral("<absent>")); }
    // Writes past the facade, so the text may be malformed or belong to another owner.
    void put(const QString &key, const char *text) { await(fixture.store().write(key, QString::fromUtf8(text))); }

    // Declared before `credentials`, which is built from its store.
    tarvo::testing::PluginSecureStore fixture;
    ControlCredentialStore credentials{fixture.store()};
};

// Public and account records are both saved before anything is read, so a read that took the wrong
// one would show the wrong prefix.
TEST_F(ControlCredentialStoreTest, DirectoriesAndSelectionsCountOnlyForTheirOwner) {
    await(credentials.saveDirectory(serverA, std::nullopt, nodes("public")));
    await(credentials.saveDirectory(serverA, userOne, nodes("account")));
    await(credentials.saveDirectorySelection(serverA, std::nullopt, QStringLiteral("public-2")));
    await(credentials.saveDirectorySelection(serverA, userOne, QStringLiteral("account-1")));

    struct Case {
        const char *label;
        QString server;
        std::optional<QString> userId;
        QStringList nodes;
        std::optional<QString> selection;
    };
    // For `u2` an account record does exist, but it belongs to `u1`. The answer must be empty
    // instead of falling back to the public list. The `serverB` rows do the same for a matching
    // user on the wrong server.
    const Case cases[] = {
        {"signed out reads the public records", serverA, std::nullopt, {"public-1", "public-2"}, "public-2"},
        {"the account reads its own", serverA, userOne, {"account-1", "account-2"}, "account-1"},
        {"another account reads nothing, never the public ones", serverA, QStringLiteral("u2"), {}, std::nullopt},
        {"another server reads nothing", serverB, std::nullopt, {}, std::nullopt},
        {"another server, same account", serverB, userOne, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ids(await(credentials.readDirectory(c.server, c.userId))), c.nodes);
        EXPECT_EQ(await(credentials.readDirectorySelection(c.server, c.userId)), c.selection);
    }
    // The stored text is pinned from its start: the server comes first and a signed-out owner is
    // written as an explicit `null`. The check stops after the first node's id and leaves the
    // other node fields open.
    EXPECT_TRUE(raw(QStringLiteral("control_public_directory_v1")).startsWith(
        R"({"server":"https://control.example/","userId":null,"nodes":[{"id":"public-1")"));
    // The reads by `u2` and on `serverB` came before this, so they must not have deleted or
    // replaced the records they could not use.
    EXPECT_TRUE(raw(QStringLiteral("control_account_selection_v1")).contains(R"("userId":"u1","nodeId":"account-1")"))
        << "records of other owners stay in the store";
    EXPECT_EQ(ids(await(credentials.readDirectory(serverA, std::nullopt))).size(), 2);

    // Saving no selection takes back the earlier one; `account-1` must not come back on the next
    // read.
    await(credentials.saveDirectorySelection(serverA, userOne, std::nullopt));
    EXPECT_EQ(await(credentials.readDirectorySelection(serverA, userOne)), std::nullopt);

    // A record without an owning user belongs to a signed-out reader only, whatever its key.
    put(QStringLiteral("control_account_directory_v1"),
        R"({"server":"https://control.example/","userId":null,"nodes":[{"id":"a","name":"A","protocol":"vless"}]})");
    // This record has no `userId` at all, while the directory above has a `null` one. Neither form
    // may match `u1`, even though both lie under account keys.
    put(QStringLiteral("control_account_selection_v1"), R"({"server":"https://control.example/","nodeId":"a"})");
    EXPECT_TRUE(await(credentials.readDirectory(serverA, userOne)).empty());
    EXPECT_EQ(await(credentials.readDirectorySelection(serverA, userOne)), std::nullopt);
}

// Records are planted under the public keys and read signed out on `serverA`. Where server and
// user are well formed they match the reader, so the rejection comes from the broken part alone.
TEST_F(ControlCredentialStoreTest, RecordsThatDoNotReadCountAsAbsent) {
    struct Case {
        const char *label;
        const char *directory;
        const char *selection;
    };
    // One bad node discards the whole directory: node `a` is complete, but the list must still
    // read as empty because `b` has no protocol. A `userId` of `false` must not pass for `null`,
    // or the selection `a` would be returned to the signed-out reader.
    const Case cases[] = {
        {"not JSON", "{nodes", "not json"},
        {"not an object", R"(["x"])", R"("x")"},
        {"second node lacks its protocol; node id of another type",
         R"({"server":"https://control.example/","userId":null,"nodes":[{"id":"a","name":"A","protocol":"vless"},{"id":"b","name":"B"}]})",
         R"({"server":"https://control.example/","userId":null,"nodeId":7})"},
        {"nodes not a list; user id of another type",
         R"({"server":"https://control.example/","userId":null,"nodes":{}})",
         R"({"server":"https://control.example/","userId":false,"nodeId":"a"})"},
        {"server missing", R"({"userId":null,"nodes":[]})", R"({"userId":null,"nodeId":"a"})"},
    };
    // Each round overwrites both keys, so no case sees the record of the one before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        put(QStringLiteral("control_public_directory_v1"), c.directory);
        put(QStringLiteral("control_public_selection_v1"), c.selection);
        EXPECT_TRUE(await(credentials.readDirectory(serverA, std::nullopt)).empty());
        EXPECT_EQ(await(credentials.readDirectorySelection(serverA, std::nullopt)), std::nullopt);
    }
    // Valid JSON, but not an object, so it cannot be a snapshot.
    put(QStringLiteral("control_session_snapshot_v1"), "[1]");
    EXPECT_EQ(await(credentials.readSessionSnapshot()), std::nullopt);
}

// The snapshot is read back without naming an owner, while the inbox is read for a given user.
TEST_F(ControlCredentialStoreTest, SessionSnapshotAndInboxCache) {
    ControlUser user;
    user.id = QStringLiteral("u1");
    user.username = QStringLiteral("anna");
    user.status = QStringLiteral("active");
    await(credentials.saveSessionSnapshot(serverA, QStringLiteral("access"), QStringLiteral("device"), user));
    const auto snapshot = await(credentials.readSessionSnapshot());
    ASSERT_TRUE(snapshot.has_value());
    // Compares the full text, so the order of the fields is fixed too, with the user embedded
    // exactly as `toJson` writes it.
    EXPECT_EQ(snapshot->dump(), R"({"server":"https://control.example/","accessToken":"access","deviceToken":"device","user":)" +
                                    user.toJson().dump() + "}");
    // The embedded user must also survive the way back through `fromJson`.
    EXPECT_EQ(ControlUser::fromJson(snapshot->at("user")), user);

    const ControlNotificationInbox inbox{{}, 3};
    await(credentials.saveNotificationInbox(QStringLiteral("u1"), inbox));
    EXPECT_EQ(await(credentials.readNotificationInbox(QStringLiteral("u1"))), inbox);
    // The cached inbox belongs to `u1`; another user gets nothing instead of a stranger's
    // messages.
    EXPECT_EQ(await(credentials.readNotificationInbox(QStringLiteral("u2"))), std::nullopt);
    // The last two records name the right user but have no inbox or one of the wrong type, so a
    // matching owner alone is not enough.
    for (const char *broken : {"", "{", R"({"userId":"u1"})", R"({"userId":"u1","inbox":[]})"}) {
        SCOPED_TRACE(broken);
        put(QStringLiteral("control_notification_inbox_v2"), broken);
        EXPECT_EQ(await(credentials.readNotificationInbox(QStringLiteral("u1"))), std::nullopt);
    }
}

// These values are stored as bare text without a JSON wrapper or an owner. The member pointers let
// one loop take each key through the same steps.
TEST_F(ControlCredentialStoreTest, PlainTextsUnderTheirKeys) {
    using Save = QCoro::Task<void> (ControlCredentialStore::*)(QString) const;
    using Read = QCoro::Task<std::optional<QString>> (ControlCredentialStore::*)() const;
    struct Case {
        const char *key;
        Save save;
        Read read;
    };
    const Case cases[] = {
        {"control_access_token_v1", &ControlCredentialStore::saveAccessToken, &ControlCredentialStore::readAccessToken},
        {"control_device_token_v1", &ControlCredentialStore::saveDeviceToken, &ControlCredentialStore::readDeviceToken},
        {"control_username_v1", &ControlCredentialStore::saveUsername, &ControlCredentialStore::readUsername},
        {"control_pending_payment_v1", &ControlCredentialStore::savePendingPaymentNumber,
         &ControlCredentialStore::readPendingPaymentNumber},
        {"control_device_identifier_v1", &ControlCredentialStore::saveDeviceIdentifier,
         &ControlCredentialStore::readDeviceIdentifier},
        {"support_guest_token_v1", &ControlCredentialStore::saveSupportGuestToken,
         &ControlCredentialStore::readSupportGuestToken},
        {"support_guest_conversation_v1", &ControlCredentialStore::saveSupportGuestConversationId,
         &ControlCredentialStore::readSupportGuestConversationId},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Read before the save, this also shows that no two rows share a key: a value left by an
        // earlier row would appear here.
        EXPECT_EQ(await(std::invoke(c.read, credentials)), std::nullopt);
        await(std::invoke(c.save, credentials, QStringLiteral("value of ") + QLatin1String(c.key)));
        // The raw read ties the pair of methods to its key. A save and a read that agreed on a
        // wrong key would pass the check below but not this one.
        EXPECT_EQ(raw(QString::fromLatin1(c.key)), QStringLiteral("value of ") + QLatin1String(c.key));
        EXPECT_EQ(await(std::invoke(c.read, credentials)), QStringLiteral("value of ") + QLatin1String(c.key));
    }
    // Both keys still hold the values saved in the loop, so the absent reads below come from the
    // clearing.
    await(credentials.clearDeviceToken());
    await(credentials.clearPendingPaymentNumber());
    EXPECT_EQ(await(credentials.readDeviceToken()), std::nullopt);
    EXPECT_EQ(await(credentials.readPendingPaymentNumber()), std::nullopt);
}

// Ending a session removes the account's records, the tokens and both inbox keys. The user name,
// the public records, the device identifier, a pending payment and the support guest's keys stay.
TEST_F(ControlCredentialStoreTest, ClearSessionKeepsWhatOutlivesTheSession) {
    const QStringList removed = {"control_session_snapshot_v1",   "control_account_directory_v1",
                                 "control_account_selection_v1",  "control_access_token_v1",
                                 "control_device_token_v1",       "control_notification_inbox_v1",
                                 "control_notification_inbox_v2"};
    // The later entries, such as `language_v1`, are not session data. They are planted to show
    // that clearing deletes chosen keys and does not empty the store.
    const QStringList kept = {"control_username_v1",          "control_public_directory_v1",
                              "control_public_selection_v1",  "control_pending_payment_v1",
                              "control_device_identifier_v1", "support_guest_token_v1",
                              "support_guest_conversation_v1", "language_v1",
                              "node_sort_v1",                 "traffic_mode_v1",
                              "route_mode_v1",                "active_connection_country_v1",
                              "tarvo_installation_id_v1"};
    for (const QString &key : removed + kept) {
        // `x` is not a readable record, so clearing must go by the key alone and not depend on
        // parsing the text.
        put(key, "x");
    }
    await(credentials.clearSession());
    for (const QString &key : removed) {
        EXPECT_EQ(raw(key), QStringLiteral("<absent>")) << key.toStdString();
    }
    for (const QString &key : kept) {
        EXPECT_EQ(raw(key), QStringLiteral("x")) << key.toStdString();
    }
}

TEST_F(ControlCredentialStoreTest, ClearingASessionOutlivesTheFacadeThatStartedIt) {
    put(QStringLiteral("control_session_snapshot_v1"), "x");
    put(QStringLiteral("control_notification_inbox_v2"), "x");
    // Sessions hold the facade by value and are rebuilt while a sign-out runs.
    auto facade = std::make_unique<ControlCredentialStore>(fixture.store());
    // The clearing may be suspended at its first store call when the facade is destroyed. The
    // coroutine therefore has to hold what it needs itself and must not reach through `this` after
    // a suspension.
    QCoro::Task<void> clearing = facade->clearSession();
    facade.reset();
    await(std::move(clearing));
    // Two keys are checked, so a clearing that stopped after its first deletion would be noticed.
    EXPECT_EQ(raw(QStringLiteral("control_session_snapshot_v1")), QStringLiteral("<absent>"));
    EXPECT_EQ(raw(QStringLiteral("control_notification_inbox_v2")), QStringLiteral("<absent>"));
}

// A store that fails is not the same as a missing record: it must throw, or a caller would take a
// signed-in user for a signed-out one.
TEST_F(ControlCredentialStoreTest, FailuresOfTheStoreReachTheCallerExceptForTheInbox) {
    // Nothing is registered on this messenger pair to answer, so calls through it fail.
    channel::LocalMessengerPair unattended;
    platforms::ChannelSecureStore missing(unattended.app());
    const ControlCredentialStore broken(missing);
    EXPECT_THROW((void)await(broken.readDirectory(serverA, std::nullopt)), platforms::SecureStoreException);
    EXPECT_THROW((void)await(broken.readDirectorySelection(serverA, userOne)), platforms::SecureStoreException);
    EXPECT_THROW((void)await(broken.readSessionSnapshot()), platforms::SecureStoreException);
    EXPECT_THROW(await(broken.clearSession()), platforms::SecureStoreException);
    // The inbox is only a cache, so its read turns the failure into an absent value.
    EXPECT_EQ(await(broken.readNotificationInbox(QStringLiteral("u1"))), std::nullopt);
}

} // namespace
} // namespace tarvo::control
