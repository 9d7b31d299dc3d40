#pragma once

#include "ui/keyed_list_model.hpp"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tarvo::app {

// One bubble as the view draws it, every text already looked up.
struct SupportBubble {
    QString id;
    QString body;
    bool user = false;
    QString time;
    bool pending = false;
    bool failed = false;
    bool retryable = false; // a failed local copy the page can send again
    QString statusLine;     // empty: none
    QString statusTone;     // "information", "danger" or "muted"
    QString failureText;    // empty: none
    bool operator==(const SupportBubble &) const = default;
};

// The bubbles of the chat, newest first (the list is laid out from its bottom); a reload that
// changes nothing touches no bubble.
class SupportMessageListModel : public ui::KeyedListModel<SupportBubble> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The bubbles of the support chat.")

public:
    enum Role {
        messageIdRole = Qt::UserRole + 1,
        bodyRole,
        userRole,
        timeRole,
        pendingRole,
        failedRole,
        retryableRole,
        statusLineRole,
        statusToneRole,
        failureTextRole,
    };

    using KeyedListModel::KeyedListModel;

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};

} // namespace tarvo::app
