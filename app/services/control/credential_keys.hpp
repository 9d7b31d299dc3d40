/*
 * Gives each stored value of the control session one fixed name, shared by the code that reads,
 * writes and migrates it.
 */
#pragma once

#include <QString>

// Keys of the control session's records and texts in the secure store.
namespace tarvo::control::credential_keys {

// The texts are the lookup names of data already on users' machines; after a change to one, the
// value saved under the old text is no longer found.
inline const QString accessToken = QStringLiteral("control_access_token_v1");
inline const QString deviceToken = QStringLiteral("control_device_token_v1");
inline const QString username = QStringLiteral("control_username_v1");
inline const QString sessionSnapshot = QStringLiteral("control_session_snapshot_v1");
// Account and public records have separate keys, so that ending a session can delete the account's
// and keep the public ones.
inline const QString accountDirectory = QStringLiteral("control_account_directory_v1");
inline const QString publicDirectory = QStringLiteral("control_public_directory_v1");
inline const QString accountSelection = QStringLiteral("control_account_selection_v1");
inline const QString publicSelection = QStringLiteral("control_public_selection_v1");
inline const QString notificationInbox = QStringLiteral("control_notification_inbox_v2");
// Differs from the current inbox key only in its suffix, so neither entry is read in place of the
// other.
inline const QString retiredNotificationInbox = QStringLiteral("control_notification_inbox_v1");
inline const QString pendingPayment = QStringLiteral("control_pending_payment_v1");
inline const QString deviceIdentifier = QStringLiteral("control_device_identifier_v1");
inline const QString supportGuestToken = QStringLiteral("support_guest_token_v1");
inline const QString supportGuestConversation = QStringLiteral("support_guest_conversation_v1");

} // namespace tarvo::control::credential_keys
