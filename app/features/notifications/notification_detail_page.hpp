#pragma once

#include "features/notifications/notification_page_inputs.hpp"

#include "ui/screen_controller.hpp"

#include <QColor>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tarvo::app {

// One notification in full with its action button. It keeps no state: it shows the notification
// as it was when opened.
class NotificationDetailPage : public ui::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the notification centre.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Notifications/NotificationDetailPage.qml")
    Q_PROPERTY(QString barTitle READ barTitle CONSTANT)
    Q_PROPERTY(QString kindText READ kindText CONSTANT)
    Q_PROPERTY(QString kindIcon READ kindIcon CONSTANT)
    Q_PROPERTY(QColor priorityColor READ priorityColor CONSTANT)
    Q_PROPERTY(QString time READ time CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString body READ body CONSTANT)
    Q_PROPERTY(bool actionShown READ actionShown CONSTANT)
    Q_PROPERTY(QString actionText READ actionText CONSTANT)

public:
    NotificationDetailPage(control::ControlNotification notification, QString languageName,
                           std::function<void(control::ControlNotification)> onAction,
                           const NotificationPageServices &services, QObject *parent = nullptr);

    [[nodiscard]] const control::ControlNotification &notification() const noexcept { return _notification; }
    [[nodiscard]] QString barTitle() const;
    [[nodiscard]] QString kindText() const;
    [[nodiscard]] QString kindIcon() const;
    [[nodiscard]] QColor priorityColor() const;
    [[nodiscard]] QString time() const;
    [[nodiscard]] QString title() const { return _notification.titleFor(_languageName); }
    [[nodiscard]] QString body() const { return _notification.bodyFor(_languageName); }
    // Hidden for "none", and for "update" where this build installs no updates.
    [[nodiscard]] bool actionShown() const;
    [[nodiscard]] QString actionText() const;

    // The action button: hands the notification to the shell; the page stays open.
    Q_INVOKABLE void pressAction();

private:
    control::ControlNotification _notification;
    QString _languageName;
    std::function<void(control::ControlNotification)> _onAction;
    QTimeZone _zone;
    bool _supportsUpdates;
};

} // namespace tarvo::app
