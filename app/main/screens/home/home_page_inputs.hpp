#pragma once

#include "main/screens/app_section.hpp"

#include "domain/connection/connection_modes.hpp"
#include "domain/control/notification_models.hpp"
#include "domain/node/node_info.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo::app {

// What the shell hands the home screen, anew after every change, in the order the screen reads it.
struct HomePageInputs {
    connection::ConnectionState connectionState = connection::ConnectionState::disconnected;
    std::optional<node::NodeInfo> selectedNode;
    RouteMode routeMode = RouteMode::smart;
    connection::ConnectionTrafficMode trafficMode = connection::ConnectionTrafficMode::systemProxy;
    std::function<void()> onToggleConnection;
    std::function<void()> onOpenNodeList;
    // Ends when the change has; the picker stays closed until then.
    std::function<QCoro::Task<void>(RouteMode)> onRouteModeChanged;
    // True for TUN, false for the system proxy; answers whether the requested mode is in force.
    std::function<QCoro::Task<bool>(bool tun)> onTrafficModeChanged;
    std::optional<control::ControlNotification> bannerNotification;
    // The member name of the interface language ("russian", "chinese", "english").
    QString languageName;
    bool simpleView = false;
    bool signedIn = false;
    // The selected node's name in the simple view.
    std::optional<QString> simpleNodeName;
    bool noNodes = false;
    // Opens a notification; none while signed out.
    std::function<void(control::ControlNotification)> onOpenNotification;
    std::int64_t supportUnreadCount = 0;
    std::optional<QString> lastFailedAttemptId;
    // Opens support; none only while signed out without a control base URL.
    std::function<void()> onOpenSupport;
};

} // namespace tarvo::app
