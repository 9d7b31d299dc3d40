/*
 * Feeds the support chat's bubbles to a QML view, one role for each field of SupportBubble. A
 * delegate binds to the names from roleNames, and the view asks data for the value under the
 * matching role number. A new field therefore needs its entry in the enum, in data and in
 * roleNames together.
 */
#include "features/support/support_message_list_model.hpp"

namespace tarvo::app {

QVariant SupportMessageListModel::data(const QModelIndex &index, int role) const {
    const SupportBubble *row = rowAt(index);
    // Without a row the answer is an invalid QVariant, which QML reads as undefined.
    if (row == nullptr) {
        return {};
    }
    const SupportBubble &bubble = *row;
    switch (role) {
    case messageIdRole:
        return bubble.id;
    case bodyRole:
        return bubble.body;
    case userRole:
        return bubble.user;
    case timeRole:
        return bubble.time;
    case pendingRole:
        return bubble.pending;
    case failedRole:
        return bubble.failed;
    case retryableRole:
        return bubble.retryable;
    case statusLineRole:
        return bubble.statusLine;
    case statusToneRole:
        return bubble.statusTone;
    case failureTextRole:
        return bubble.failureText;
    default:
        return {};
    }
}

QHash<int, QByteArray> SupportMessageListModel::roleNames() const {
    return {{messageIdRole, "messageId"},   {bodyRole, "body"},           {userRole, "user"},
            {timeRole, "time"},             {pendingRole, "pending"},     {failedRole, "failed"},
            {retryableRole, "retryable"},   {statusLineRole, "statusLine"}, {statusToneRole, "statusTone"},
            {failureTextRole, "failureText"}};
}

} // namespace tarvo::app
