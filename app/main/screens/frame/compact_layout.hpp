#pragma once

#include "main/screens/frame/compact_layout_inputs.hpp"
#include "ui/screen_controller.hpp"

#include "main/app_version_scope.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/page_navigator.hpp"

#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tarvo::app {

// The frame of the main window: the brand bar with the notification bell while signed in, the
// section's content in the 470-pixel column, and the bottom bar that switches between the home and
// account sections. It passes every action to the shell and changes no shell state itself.
class CompactLayout : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(CompactLayoutController)
    QML_UNCREATABLE("Made by the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/CompactLayout.qml")
    Q_PROPERTY(bool homeSelected READ homeSelected NOTIFY changed)
    Q_PROPERTY(QObject *content READ content NOTIFY changed)
    Q_PROPERTY(QUrl contentView READ contentView NOTIFY changed)
    Q_PROPERTY(QString homeLabel READ homeLabel NOTIFY changed)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY changed)
    Q_PROPERTY(qint64 supportUnreadCount READ supportUnreadCount NOTIFY changed)
    Q_PROPERTY(bool bellShown READ bellShown NOTIFY changed)
    Q_PROPERTY(qint64 notificationUnreadCount READ notificationUnreadCount NOTIFY changed)
    Q_PROPERTY(QString bellTooltip READ bellTooltip NOTIFY changed)
    Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY changed)

public:
    struct Services {
        const ui::LanguageScope *language = nullptr;
        const AppVersionScope *version = nullptr;
        ui::PageNavigator *navigator = nullptr;
        ui::ModalPresenter *modals = nullptr;
    };

    explicit CompactLayout(Services services, QObject *parent = nullptr);

    void setInputs(CompactLayoutInputs inputs);

    [[nodiscard]] bool homeSelected() const { return _inputs.section == AppSection::home; }
    [[nodiscard]] QObject *content() const { return _inputs.content; }
    [[nodiscard]] QUrl contentView() const { return ui::viewOf(_inputs.content); }
    [[nodiscard]] QString homeLabel() const { return t(QStringLiteral("navigation_home")); }
    [[nodiscard]] QString accountLabel() const { return t(QStringLiteral("navigation_account")); }
    [[nodiscard]] qint64 supportUnreadCount() const { return _inputs.supportUnreadCount; }
    [[nodiscard]] bool bellShown() const { return static_cast<bool>(_inputs.onOpenNotifications); }
    [[nodiscard]] qint64 notificationUnreadCount() const { return _inputs.notificationUnreadCount; }
    [[nodiscard]] QString bellTooltip() const;
    [[nodiscard]] QString versionLabel() const { return AppVersionScope::labelOf(_services.version); }

    Q_INVOKABLE void selectHome() { _select(AppSection::home); }
    Q_INVOKABLE void selectAccount() { _select(AppSection::settings); }
    Q_INVOKABLE void openNotifications();
    // The back action (Escape, the mouse's back button): closes the top modal view, else the top
    // pushed page, else in the account section shows home; in the home section it does nothing,
    // so the window never closes by it.
    Q_INVOKABLE void back();

private:
    void _select(AppSection section);

    Services _services;
    CompactLayoutInputs _inputs;
};

} // namespace tarvo::app
