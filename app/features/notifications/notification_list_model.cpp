/*
 * Gives the view access to the stored rows by role: `data` picks the field for a role number, and
 * `roleNames` gives the name under which QML reads it. A new role needs an entry in both.
 */
#include "features/notifications/notification_list_model.hpp"

namespace tarvo::app {

QVariant NotificationListModel::data(const QModelIndex &index, int role) const {
    const NotificationRow *row = rowAt(index);
    // An index without a row gives an invalid QVariant, as an unknown role does.
    if (row == nullptr) {
        return {};
    }
    switch (role) {
    case notificationIdRole:
        return row->id;
    case titleRole:
        return row->title;
    case bodyRole:
        return row->body;
    case timeRole:
        return row->time;
    case unreadRole:
        return row->unread;
    case iconRole:
        return row->icon;
    case colorRole:
        return row->color;
    default:
        return {};
    }
}

QHash<int, QByteArray> NotificationListModel::roleNames() const {
    return {{notificationIdRole, "notificationId"}, {titleRole, "title"},   {bodyRole, "body"}, {timeRole, "time"},
            {unreadRole, "unread"},                 {iconRole, "kindIcon"}, {colorRole, "priorityColor"}};
}

} // namespace tarvo::app
