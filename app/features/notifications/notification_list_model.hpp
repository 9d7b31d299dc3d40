#pragma once

#include "ui/keyed_list_model.hpp"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tarvo::app {

// One row of the notification centre, every text already chosen.
struct NotificationRow {
    QString id;
    QString title;
    QString body;
    QString time; // relative to when the rows were made
    bool unread = false;
    QString icon; // the kind's icon name
    QColor color; // the priority's colour
    bool operator==(const NotificationRow &) const = default;
};

// The rows of the notification centre in inbox order.
class NotificationListModel : public ui::KeyedListModel<NotificationRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The rows of the notification centre.")

public:
    enum Role { notificationIdRole = Qt::UserRole + 1, titleRole, bodyRole, timeRole, unreadRole, iconRole, colorRole };

    using KeyedListModel::KeyedListModel;

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};

} // namespace tarvo::app
