#pragma once

#include "features/notifications/notification_list_model.hpp"
#include "features/notifications/notification_page_inputs.hpp"

#include "base/async/liveness_guard.hpp"
#include "ui/screen_controller.hpp"

#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarvo::app {

// The notification centre: its own copy of the shell's inbox with an all/unread filter, reloads
// through the shell, mark-all-read (at once, restored on failure) and single read marks (the
// server first). The page is open while this controller exists (the navigator deletes it when the
// page closes). Nothing it exposes to the view throws.
class NotificationCenterPage : public ui::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Pushed by the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Notifications/NotificationCenterPage.qml")
    Q_PROPERTY(tarvo::app::NotificationListModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool unreadOnly READ unreadOnly WRITE setUnreadOnly NOTIFY changed)
    Q_PROPERTY(bool markAllShown READ markAllShown NOTIFY changed)
    // "spinner", "empty" or "rows".
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed) // empty: no error strip
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString markAllText READ markAllText CONSTANT)
    Q_PROPERTY(QString allText READ allText CONSTANT)
    Q_PROPERTY(QString unreadText READ unreadText CONSTANT)

public:
    NotificationCenterPage(NotificationCenterPageInputs inputs, NotificationPageServices services,
                           QObject *parent = nullptr);
    ~NotificationCenterPage() override;

    [[nodiscard]] NotificationListModel *rows() const noexcept { return _rows; }
    [[nodiscard]] const control::ControlNotificationInbox &inbox() const noexcept { return _inbox; }
    [[nodiscard]] bool loading() const noexcept { return _loading; }
    [[nodiscard]] bool unreadOnly() const noexcept { return _unreadOnly; }
    void setUnreadOnly(bool unreadOnly);
    [[nodiscard]] bool markAllShown() const noexcept { return _inbox.unreadCount > 0; }
    [[nodiscard]] QString content() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] QString error() const;
    [[nodiscard]] QString title() const { return _text("messages"); }
    [[nodiscard]] QString markAllText() const { return _text("mark_all_read"); }
    [[nodiscard]] QString allText() const { return _text("all"); }
    [[nodiscard]] QString unreadText() const { return _text("unread"); }

    // The error strip's refresh button and the pull-down.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void markAllRead();
    // A row was tapped.
    Q_INVOKABLE void open(const QString &id);
    // The view has drawn its first frame: the initial message opens now if the centre is on top.
    Q_INVOKABLE void viewShown() { _openInitialMessage(); }

private:
    [[nodiscard]] QCoro::Task<void> _load();
    [[nodiscard]] QCoro::Task<void> _markAllRead();
    [[nodiscard]] QCoro::Task<void> _markRead(QString id);
    // By value: the read mark may replace the inbox the notification came from.
    void _open(control::ControlNotification notification);
    void _openInitialMessage();
    [[nodiscard]] QString _text(const char *key) const;
    void _present();

    NotificationCenterPageInputs _inputs;
    NotificationPageServices _services;
    NotificationListModel *_rows;
    control::ControlNotificationInbox _inbox;
    bool _loading = false;
    bool _unreadOnly = false;
    bool _initialOpened = false;
    bool _failed = false; // the error strip shows the text of "failed"
    async::LivenessGuard _guard;
};

} // namespace tarvo::app
