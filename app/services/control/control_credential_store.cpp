/*
 * Keeps the control session, node lists, chosen nodes, notification inbox and a few single values
 * under fixed keys of a secure store. Single values pass straight to the store as text, while
 * structured ones become a JSON object in compact text and come back through readRecord. Node
 * lists, node choices and the inbox carry their owner inside the record, and reading compares it
 * with the caller's, so data left by another user counts as absent. The class caches nothing: each
 * call goes to the store, whose failures mostly reach the caller.
 */
#include "services/control/control_credential_store.hpp"

#include "services/control/credential_keys.hpp"
#include "base/json/json_writer.hpp"

#include <utility>

namespace tarvo::control {
namespace keys = credential_keys;
namespace {

std::string utf8(const QString &text) { return text.toStdString(); }

// The owner part shared by node lists and node choices. No user is written as an explicit null,
// which ownedBy reads the same way as a missing field.
Json ownerRecord(const QString &server, const std::optional<QString> &userId) {
    Json record = Json::object();
    record["server"] = utf8(server);
    record["userId"] = userId ? Json(utf8(*userId)) : Json(nullptr);
    return record;
}

// The record's owner matches: same server text, same user id (null or absent matching none).
bool ownedBy(const Json &record, const QString &server, const std::optional<QString> &userId) {
    if (json::textIf(record, "server") != server) {
        return false;
    }
    // With a stored "u1", only a caller passing "u1" matches; "u2" and no user both fail. A stored
    // number such as 7 matches nobody, because only strings are compared.
    const auto it = record.find("userId");
    if (it == record.end() || it->is_null()) {
        return !userId.has_value();
    }
    return it->is_string() && userId && QString::fromStdString(it->get<std::string>()) == *userId;
}

// The key and record are taken by value so they live in the coroutine while the write is pending;
// the store is only referenced and must outlive the task.
QCoro::Task<void> writeRecord(platforms::SecureStore &store, QString key, Json record) {
    co_await store.write(std::move(key), QString::fromStdString(json::writeCompact(record)));
}

// Signed-in and public use have separate slots, so saving one leaves the other alone. All accounts
// share one slot: after saves for "a" and then "b", a read for "a" finds "b" as the owner and
// gives an empty list.
const QString &directoryKey(const std::optional<QString> &userId) {
    return userId ? keys::accountDirectory : keys::publicDirectory;
}

const QString &selectionKey(const std::optional<QString> &userId) {
    return userId ? keys::accountSelection : keys::publicSelection;
}

} // namespace

// Gives none for a missing entry, for text that does not parse and for JSON that is not an object,
// so callers can index the result by name. The store read stands outside the try, so its own
// failure is passed on and not taken for a missing record.
QCoro::Task<std::optional<Json>> readRecord(platforms::SecureStore &store, QString key) {
    const std::optional<QString> text = co_await store.read(std::move(key));
    if (!text) {
        co_return std::nullopt;
    }
    try {
        Json record = json::parse(text->toStdString());
        if (record.is_object()) {
            co_return record;
        }
    } catch (const FormatException &) {
    }
    co_return std::nullopt;
}

// Both tokens and the user go into one value, so they are written together. The separately stored
// access and device tokens are not touched here.
QCoro::Task<void> ControlCredentialStore::saveSessionSnapshot(QString server, QString accessToken,
                                                              QString deviceToken, ControlUser user) const {
    Json record = Json::object();
    record["server"] = utf8(server);
    record["accessToken"] = utf8(accessToken);
    record["deviceToken"] = utf8(deviceToken);
    record["user"] = user.toJson();
    co_await writeRecord(_store, keys::sessionSnapshot, std::move(record));
}

// The record is returned raw: its server is not compared and its fields are not checked, so that
// is left to the caller.
QCoro::Task<std::optional<Json>> ControlCredentialStore::readSessionSnapshot() const {
    return readRecord(_store, keys::sessionSnapshot);
}

QCoro::Task<void> ControlCredentialStore::saveAccessToken(QString token) const {
    return _store.write(keys::accessToken, std::move(token));
}
QCoro::Task<std::optional<QString>> ControlCredentialStore::readAccessToken() const {
    return _store.read(keys::accessToken);
}
QCoro::Task<void> ControlCredentialStore::saveDeviceToken(QString token) const {
    return _store.write(keys::deviceToken, std::move(token));
}
QCoro::Task<std::optional<QString>> ControlCredentialStore::readDeviceToken() const {
    return _store.read(keys::deviceToken);
}
// Removes only the separate entry; a device token inside the session snapshot stays until the
// snapshot is rewritten or clearSession runs.
QCoro::Task<void> ControlCredentialStore::clearDeviceToken() const { return _store.remove(keys::deviceToken); }
QCoro::Task<void> ControlCredentialStore::saveUsername(QString name) const {
    return _store.write(keys::username, std::move(name));
}
QCoro::Task<std::optional<QString>> ControlCredentialStore::readUsername() const { return _store.read(keys::username); }

QCoro::Task<void> ControlCredentialStore::saveDirectory(QString server, std::optional<QString> userId,
                                                        std::vector<ControlNodeSummary> nodes) const {
    Json record = ownerRecord(server, userId);
    Json list = Json::array();
    for (const ControlNodeSummary &node : nodes) {
        list.push_back(node.toJson());
    }
    record["nodes"] = std::move(list);
    co_await writeRecord(_store, directoryKey(userId), std::move(record));
}

// An empty result can mean no record, another owner, unreadable nodes or a saved empty list; the
// caller cannot tell these apart.
QCoro::Task<std::vector<ControlNodeSummary>> ControlCredentialStore::readDirectory(
    QString server, std::optional<QString> userId) const {
    const std::optional<Json> record = co_await readRecord(_store, directoryKey(userId));
    if (!record || !ownedBy(*record, server, userId)) {
        co_return {};
    }
    try {
        co_return ControlNodeSummary::listFromJson(*record);
    } catch (const AppException &) {
        co_return {}; // a record whose nodes do not read counts as absent
    }
}

QCoro::Task<void> ControlCredentialStore::saveDirectorySelection(QString server, std::optional<QString> userId,
                                                                 std::optional<QString> nodeId) const {
    Json record = ownerRecord(server, userId);
    // Having no choice is saved as null under the same key, so it replaces an earlier choice
    // instead of leaving it in place.
    record["nodeId"] = nodeId ? Json(utf8(*nodeId)) : Json(nullptr);
    co_await writeRecord(_store, selectionKey(userId), std::move(record));
}

QCoro::Task<std::optional<QString>> ControlCredentialStore::readDirectorySelection(
    QString server, std::optional<QString> userId) const {
    const std::optional<Json> record = co_await readRecord(_store, selectionKey(userId));
    if (!record || !ownedBy(*record, server, userId)) {
        co_return std::nullopt;
    }
    // A node id of another type makes the record unreadable, and an unreadable record is absent:
    // failing here would fail every later directory load too, as the record stays in the store.
    co_return json::textIf(*record, "nodeId");
}

// The inbox belongs to a user id alone; unlike the node records, it holds no server.
QCoro::Task<void> ControlCredentialStore::saveNotificationInbox(QString userId, ControlNotificationInbox inbox) const {
    Json record = Json::object();
    record["userId"] = utf8(userId);
    record["inbox"] = inbox.toJson();
    co_await writeRecord(_store, keys::notificationInbox, std::move(record));
}

QCoro::Task<std::optional<ControlNotificationInbox>> ControlCredentialStore::readNotificationInbox(
    QString userId) const {
    // The store read is inside the try here, so an AppException from the store also ends as no
    // inbox, where readDirectory would pass it on.
    try {
        const std::optional<Json> record = co_await readRecord(_store, keys::notificationInbox);
        if (record && json::textIf(*record, "userId") == userId) {
            co_return ControlNotificationInbox::fromJson(json::requireObject(*record, "inbox"));
        }
    } catch (const AppException &) {
    }
    co_return std::nullopt;
}

// This entry is not among those clearSession removes, so it outlasts the session until
// clearPendingPaymentNumber is called.
QCoro::Task<void> ControlCredentialStore::savePendingPaymentNumber(QString number) const {
    return _store.write(keys::pendingPayment, std::move(number));
}
QCoro::Task<std::optional<QString>> ControlCredentialStore::readPendingPaymentNumber() const {
    return _store.read(keys::pendingPayment);
}
QCoro::Task<void> ControlCredentialStore::clearPendingPaymentNumber() const { return _store.remove(keys::pendingPayment); }
QCoro::Task<void> ControlCredentialStore::saveDeviceIdentifier(QString identifier) const {
    return _store.write(keys::deviceIdentifier, std::move(identifier));
}
QCoro::Task<std::optional<QString>> ControlCredentialStore::readDeviceIdentifier() const {
    return _store.read(keys::deviceIdentifier);
}
QCoro::Task<void> ControlCredentialStore::saveSupportGuestToken(QString token) const {
    return _store.write(keys::supportGuestToken, std::move(token));
}
QCoro::Task<std::optional<QString>> ControlCredentialStore::readSupportGuestToken() const {
    return _store.read(keys::supportGuestToken);
}
QCoro::Task<void> ControlCredentialStore::saveSupportGuestConversationId(QString id) const {
    return _store.write(keys::supportGuestConversation, std::move(id));
}
QCoro::Task<std::optional<QString>> ControlCredentialStore::readSupportGuestConversationId() const {
    return _store.read(keys::supportGuestConversation);
}

// Removes what belongs to the signed-in account. The username, device identifier, pending payment
// number, support guest entries and public node records stay.
QCoro::Task<void> ControlCredentialStore::clearSession() const {
    // The facade is a value that may go while the deletions run; the store stays.
    platforms::SecureStore &store = _store;
    // Entries go one after another, the snapshot first. If a removal throws, the loop ends and the
    // later entries remain, so a caller that sees a failure must not assume the tokens are gone.
    for (const QString *key : {&keys::sessionSnapshot, &keys::accountDirectory, &keys::accountSelection,
                               &keys::accessToken, &keys::deviceToken, &keys::retiredNotificationInbox,
                               &keys::notificationInbox}) {
        co_await store.remove(*key);
    }
}

} // namespace tarvo::control
