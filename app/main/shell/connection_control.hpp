#pragma once

#include "main/shell/connection_attempts.hpp"

#include "services/control/control_session.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "base/errors/connection_exception.hpp"
#include "ui/app_notice.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace tarvo::app {

class ShellContext;

// The connection under the user's hands: the Connect button and the tray's toggle, the start of
// a prepared connection under the lease's authority with at most one alternative node, the node
// switch, and the guidance notice with its cancel action. Every wait is a cancellation point: a
// stop, a newer connect or a recovery moves the connection generation on.
class ConnectionControl {
public:
    explicit ConnectionControl(ShellContext &shell) : _shell(shell) {}

    // The home button and the tray: a failure that escapes the toggle is shown as a danger notice.
    [[nodiscard]] QCoro::Task<void> pressConnection();
    [[nodiscard]] QCoro::Task<void> toggleConnection();
    // Raises the last failure; the advice `cancelled` once the shell is gone or the generation moved.
    [[nodiscard]] QCoro::Task<void> startWithAlternatives(connection::ConnectionPreparation preparation,
                                                          std::optional<QString> controlNodeId, int generation,
                                                          bool recovering = false);
    // Raises "lease_expired" when the start is not authorised, before or after the core started.
    [[nodiscard]] QCoro::Task<void> startPreparedConnection(connection::ConnectionPreparation preparation,
                                                            std::optional<int> generation,
                                                            std::optional<QString> targetControlId);
    // True when the card at `index` is connected at the end.
    [[nodiscard]] QCoro::Task<bool> connectNode(int index);
    // A failed write of the selection is passed on.
    [[nodiscard]] QCoro::Task<void> selectNode(int index);
    void showConnectionGuidance(const std::optional<ConnectionAdvice> &advice);
    [[nodiscard]] QCoro::Task<void> cancelWindowsConnection();

    // What every change of the connection ends with: the view, an open node page and the tray.
    void showConnectionState() const;
    // Shows `connected`; when no verified core runs by now, the state sync reports and recovers.
    void showConnected() const;
    // The "disconnected" view: no preparation and no connected node.
    void showDisconnected() const;
    [[nodiscard]] QString errorText(const std::exception_ptr &error) const;
    void showNotice(const QString &text, ui::AppNoticeTone tone) const;
    // Waits for a write that must not undo what already runs: its failure is a warning `event`.
    // True when it was written.
    [[nodiscard]] QCoro::Task<bool> writeBestEffort(QCoro::Task<void> write, QString event);
    // Pushes the payment page, waits until the user leaves it and refreshes the account; false
    // when the shell has gone with the page.
    [[nodiscard]] QCoro::Task<bool> showPaymentPage(control::ControlSession session);
    // Prepares a connection, installing the core first when it is missing.
    [[nodiscard]] QCoro::Task<connection::ConnectionPreparation>
    prepareInstalled(const Attempt &attempt, QString &stage, std::optional<QString> clientCountryCode,
                     node::NodeProfile profile, connection::ConnectionRouteMode routeMode,
                     connection::ConnectionTrafficMode trafficMode);

private:
    [[nodiscard]] QCoro::Task<void> _connect();
    [[nodiscard]] QCoro::Task<void> _disconnect();
    [[nodiscard]] QCoro::Task<bool> _switchNode(int index);
    [[nodiscard]] QCoro::Task<void> _storeSelection(QString controlNodeId);

    ShellContext &_shell;
    int _guidanceSerial = 0;
};

// The action of a ConnectionAdvice; none for any other error.
[[nodiscard]] std::optional<ConnectionAction> adviceOf(const std::exception_ptr &error);
// The advice that ends an operation silently.
[[nodiscard]] bool isCancellation(const std::exception_ptr &error);

} // namespace tarvo::app
