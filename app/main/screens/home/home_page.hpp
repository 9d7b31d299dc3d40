#pragma once

#include "main/screens/button/connection_button.hpp"
#include "main/screens/home/home_page_inputs.hpp"
#include "main/screens/nodes/node_row.hpp"
#include "ui/screen_controller.hpp"

#include "ui/modal_presenter.hpp"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace tarvo::app {

// The home screen: the connect button (with the status label for special accounts), the card of
// the selected node, a support card after a failed connection or when support replied, the route
// card with its picker, the TUN switch, and the banner of one notification. It keeps no state of
// its own: the shell hands it new inputs after every change and receives every action through
// their callbacks.
class HomePage : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomePageController)
    QML_UNCREATABLE("Made by the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/HomePage.qml")
    Q_PROPERTY(bool simpleView READ simpleView NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(tarvo::app::ConnectionButton *button READ button CONSTANT)
    // The status label of the full view.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(bool statusPulsing READ statusPulsing NOTIFY changed)
    // The node card: "simple" (the simple view's card), "info" (full view without a node) or
    // "row" (full view, the selected node's card `nodeRow`).
    Q_PROPERTY(QString nodeCard READ nodeCard NOTIFY changed)
    Q_PROPERTY(tarvo::app::NodeRow *nodeRow READ nodeRow CONSTANT)
    Q_PROPERTY(QString nodeCountryCode READ nodeCountryCode NOTIFY changed)
    Q_PROPERTY(QString nodeCaption READ nodeCaption NOTIFY changed)
    Q_PROPERTY(QString nodeLabel READ nodeLabel NOTIFY changed)
    Q_PROPERTY(QString nodeHint READ nodeHint NOTIFY changed)
    Q_PROPERTY(QString changeNodeText READ changeNodeText NOTIFY changed)
    // The support card: "" (none), "diagnostic" or "unread".
    Q_PROPERTY(QString supportCard READ supportCard NOTIFY changed)
    Q_PROPERTY(QString supportCaption READ supportCaption NOTIFY changed)
    Q_PROPERTY(QString supportTitle READ supportTitle NOTIFY changed)
    Q_PROPERTY(QString supportHint READ supportHint NOTIFY changed)
    Q_PROPERTY(qint64 supportUnreadCount READ supportUnreadCount NOTIFY changed)
    Q_PROPERTY(QString routeLabel READ routeLabel NOTIFY changed)
    Q_PROPERTY(QString routeDescription READ routeDescription NOTIFY changed)
    Q_PROPERTY(QString routeIcon READ routeIcon NOTIFY changed)
    Q_PROPERTY(QColor routeColor READ routeColor NOTIFY changed)
    // False while connecting or disconnecting: the route card does not react then.
    Q_PROPERTY(bool routeCardEnabled READ routeCardEnabled NOTIFY changed)
    Q_PROPERTY(bool tunEnabled READ tunEnabled NOTIFY changed)
    Q_PROPERTY(QString tunTooltip READ tunTooltip NOTIFY changed)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY changed)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY changed)
    Q_PROPERTY(QString bannerBody READ bannerBody NOTIFY changed)
    Q_PROPERTY(QString bannerIcon READ bannerIcon NOTIFY changed)
    Q_PROPERTY(QColor bannerColor READ bannerColor NOTIFY changed)

public:
    struct Services {
        const ui::LanguageScope *language = nullptr;
        // Where the route picker opens.
        ui::ModalPresenter *modals = nullptr;
    };

    explicit HomePage(Services services, QObject *parent = nullptr);

    void setInputs(HomePageInputs inputs);
    [[nodiscard]] const HomePageInputs &inputs() const { return _inputs; }

    [[nodiscard]] bool simpleView() const { return _inputs.simpleView; }
    [[nodiscard]] bool signedIn() const { return _inputs.signedIn; }
    [[nodiscard]] ConnectionButton *button() const { return _button; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QColor statusColor() const;
    [[nodiscard]] bool statusPulsing() const;
    [[nodiscard]] QString nodeCard() const;
    [[nodiscard]] NodeRow *nodeRow() const { return _nodeRow; }
    [[nodiscard]] QString nodeCountryCode() const;
    [[nodiscard]] QString nodeCaption() const { return t(QStringLiteral("current_node")); }
    [[nodiscard]] QString nodeLabel() const;
    [[nodiscard]] QString nodeHint() const;
    [[nodiscard]] QString changeNodeText() const { return t(QStringLiteral("change_node")); }
    [[nodiscard]] QString supportCard() const;
    [[nodiscard]] QString supportCaption() const { return t(QStringLiteral("support_title")); }
    [[nodiscard]] QString supportTitle() const;
    [[nodiscard]] QString supportHint() const;
    [[nodiscard]] qint64 supportUnreadCount() const { return _inputs.supportUnreadCount; }
    [[nodiscard]] QString routeLabel() const;
    [[nodiscard]] QString routeDescription() const;
    [[nodiscard]] QString routeIcon() const;
    [[nodiscard]] QColor routeColor() const;
    [[nodiscard]] bool routeCardEnabled() const;
    [[nodiscard]] bool tunEnabled() const { return _inputs.trafficMode == connection::ConnectionTrafficMode::tun; }
    [[nodiscard]] QString tunTooltip() const { return t(QStringLiteral("tun_tooltip")); }
    [[nodiscard]] bool bannerShown() const;
    [[nodiscard]] QString bannerTitle() const;
    [[nodiscard]] QString bannerBody() const;
    [[nodiscard]] QString bannerIcon() const;
    [[nodiscard]] QColor bannerColor() const;

    Q_INVOKABLE void openNodes();
    Q_INVOKABLE void openSupport();
    Q_INVOKABLE void openBanner();
    // Opens the route picker unless a connection is starting or stopping, or the picker or the
    // change it asked for still runs.
    Q_INVOKABLE void showRouteModePicker();
    // The TUN switch was flipped to `tun`; the switch keeps showing the inputs' mode.
    Q_INVOKABLE void flipTun(bool tun);

private:
    QCoro::Task<void> _pickRouteMode();
    [[nodiscard]] bool _busy() const;

    Services _services;
    HomePageInputs _inputs;
    ConnectionButton *_button;
    NodeRow *_nodeRow;
    bool _pickingRoute = false; // from the sheet's opening to the end of the change it asked for
};

} // namespace tarvo::app
