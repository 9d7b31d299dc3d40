#pragma once

#include "main/screens/app_section.hpp"

#include "base/async/broadcast.hpp"
#include "base/async/future.hpp"
#include "domain/connection/connection_modes.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "domain/control/lease_models.hpp"
#include "domain/control/notification_models.hpp"
#include "domain/control/support_models.hpp"
#include "domain/node/node_info.hpp"
#include "domain/node/node_sort.hpp"
#include "domain/update/client_update_models.hpp"
#include "domain/update/update_cancellation_token.hpp"
#include "base/errors/connection_exception.hpp"
#include "base/time/clock.hpp"
#include "ui/app_language.hpp"
#include "ui/app_notice.hpp"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::app {

// Everything the shell shows and every flow of the shell shares: one value, changed only on the UI
// event loop between waits. A view update changes fields here and then emits one change signal.
struct AppShellState {
    // Connection and node list.
    connection::ConnectionState _connectionState = connection::ConnectionState::disconnected;
    int _connectionGeneration = 0;
    std::optional<connection::ConnectionPreparation> _activePreparation;
    std::optional<QString> _connectedControlNodeId;
    std::optional<Instant> _expectedDisconnectUntil;
    bool _recoveringConnection = false;
    bool _stateSyncInFlight = false;
    bool _routeSwitching = false;
    std::optional<ConnectionAdvice> _guidanceAdvice;
    std::optional<ui::AppNoticeController> _guidanceNotice;
    std::optional<ui::AppLanguage> _guidanceLanguage;
    std::vector<node::NodeInfo> _nodes;
    int _selectedIndex = 0;
    node::NodeSort _nodeSort = node::NodeSort::original;
    QString _nodeRegionFilter = QStringLiteral("_all");
    bool _probing = false;
    RouteMode _routeMode = RouteMode::smart;
    connection::ConnectionTrafficMode _trafficMode = connection::ConnectionTrafficMode::systemProxy;

    // Control session and lease.
    int _sessionGeneration = 0;
    // Shared so that timers and renewals act only on the very lease object they were made for.
    std::shared_ptr<const control::ControlLease> _lease;
    QSet<QString> _permittedNodeIds;
    std::optional<QString> _controlDenialReason;
    std::optional<QString> _preferredControlNodeId;
    std::optional<QString> _storedSelection;
    bool _authoritativeNodesLoaded = false;
    bool _noNodesAvailable = false;
    // The poll that runs, or none: the token of the poll that set it (see the control session flow).
    std::shared_ptr<const int> _controlPollInFlight;
    std::unique_ptr<Timer> _leaseRenewTimer;
    std::unique_ptr<Timer> _leaseGraceTimer;
    std::unique_ptr<Timer> _controlPollTimer;

    // Notifications, support, update, interface.
    control::ControlNotificationInbox _notificationInbox;
    std::optional<Instant> _notificationsRefreshedAt;
    std::optional<async::Future<control::ControlNotificationInbox>> _notificationRefreshTask;
    std::optional<async::Future<control::ControlNotificationInbox>> _markAllReadTask;
    async::Future<void> _inboxWrite = async::Future<void>::ready();
    std::optional<control::SupportConversationSnapshot> _supportSnapshot;
    int _supportGeneration = 0;
    std::optional<async::Future<control::SupportConversationSnapshot>> _supportRefreshTask;
    std::optional<Instant> _supportRefreshedAt;
    std::unique_ptr<Timer> _supportPollTimer;
    std::optional<QString> _lastFailedDiagnosticId;
    bool _loggingOut = false;
    std::optional<update::ClientUpdateCheckResult> _updateCheckResult;
    std::optional<Instant> _updateCheckedAt;
    bool _checkingUpdate = false;
    bool _updatePromptScheduled = false;
    bool _installingUpdate = false;
    std::optional<update::UpdateCancellationToken> _updateCancellation;
    std::optional<update::UpdateDownloadProgress> _updateProgress;
    QPointer<QObject> _updateOverlayRoute;
    AppSection _section = AppSection::home;
    ui::AppLanguage _language = ui::kDefaultAppLanguage;
    bool _loading = true;
    bool _startupComplete = false;
    std::optional<async::Future<void>> _startup;
    async::Broadcast<connection::ConnectionState>::Subscription _statusSubscription;
    async::Broadcast<std::optional<ConnectionAdvice>>::Subscription _guidanceSubscription;

    // The selected card: none without cards, the first one when the index lies outside the list.
    [[nodiscard]] std::optional<node::NodeInfo> _selectedNode() const;
    // The position of that card in `_nodes`.
    [[nodiscard]] std::optional<std::size_t> _selectedPosition() const;
    // The home banner: the first unread message marked for the banner.
    [[nodiscard]] std::optional<control::ControlNotification> _homeNotification() const;
};

} // namespace tarvo::app
