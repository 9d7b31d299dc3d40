#pragma once

#include "domain/control/account_models.hpp"
#include "domain/control/lease_models.hpp"
#include "domain/control/notification_models.hpp"
#include "platforms/secure_store/secure_store.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tarvo::control {

// The control session's keys and records in the secure store. Directory and selection records
// count only for the server and user that wrote them, the inbox cache only for its user; records
// of others are ignored, never deleted. A record that does not read (not JSON, not an object, of
// the wrong shape) counts as absent. Failures of the store itself reach the caller.
class ControlCredentialStore {
public:
    explicit ControlCredentialStore(platforms::SecureStore &store) : _store(store) {}

    [[nodiscard]] QCoro::Task<void> saveSessionSnapshot(QString server, QString accessToken, QString deviceToken,
                                                        ControlUser user) const;
    // The stored snapshot object ("server", "accessToken", "deviceToken", "user"), or none.
    [[nodiscard]] QCoro::Task<std::optional<Json>> readSessionSnapshot() const;

    [[nodiscard]] QCoro::Task<void> saveAccessToken(QString token) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readAccessToken() const;
    [[nodiscard]] QCoro::Task<void> saveDeviceToken(QString token) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readDeviceToken() const;
    [[nodiscard]] QCoro::Task<void> clearDeviceToken() const;
    [[nodiscard]] QCoro::Task<void> saveUsername(QString name) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readUsername() const;

    // The account's directory with a user id, the public one without.
    [[nodiscard]] QCoro::Task<void> saveDirectory(QString server, std::optional<QString> userId,
                                                  std::vector<ControlNodeSummary> nodes) const;
    // The owner's nodes; an empty list for another owner or a record that does not read.
    [[nodiscard]] QCoro::Task<std::vector<ControlNodeSummary>> readDirectory(QString server,
                                                                             std::optional<QString> userId) const;
    [[nodiscard]] QCoro::Task<void> saveDirectorySelection(QString server, std::optional<QString> userId,
                                                           std::optional<QString> nodeId) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readDirectorySelection(QString server,
                                                                             std::optional<QString> userId) const;

    [[nodiscard]] QCoro::Task<void> saveNotificationInbox(QString userId, ControlNotificationInbox inbox) const;
    // The cached inbox of `userId`; none on any failure, of the store too.
    [[nodiscard]] QCoro::Task<std::optional<ControlNotificationInbox>> readNotificationInbox(QString userId) const;

    [[nodiscard]] QCoro::Task<void> savePendingPaymentNumber(QString number) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readPendingPaymentNumber() const;
    [[nodiscard]] QCoro::Task<void> clearPendingPaymentNumber() const;
    [[nodiscard]] QCoro::Task<void> saveDeviceIdentifier(QString identifier) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readDeviceIdentifier() const;
    [[nodiscard]] QCoro::Task<void> saveSupportGuestToken(QString token) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readSupportGuestToken() const;
    [[nodiscard]] QCoro::Task<void> saveSupportGuestConversationId(QString id) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readSupportGuestConversationId() const;

    // Deletes the signed-in session's keys. Keeps the username, the public directory and
    // selection, the pending payment, the device identifier, the guest support keys and the
    // preferences.
    [[nodiscard]] QCoro::Task<void> clearSession() const;

private:
    platforms::SecureStore &_store;
};

// The stored JSON object under `key`; none when absent, not JSON or not an object.
[[nodiscard]] QCoro::Task<std::optional<Json>> readRecord(platforms::SecureStore &store, QString key);

} // namespace tarvo::control
