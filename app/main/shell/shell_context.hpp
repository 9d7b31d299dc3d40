#pragma once

#include "ui/app_shell_inputs.hpp"
#include "main/shell/app_shell_services.hpp"
#include "main/shell/app_shell_state.hpp"
#include "main/shell/connection_attempts.hpp"
#include "main/shell/connection_control.hpp"
#include "main/shell/connection_modes.hpp"
#include "main/shell/connection_stops.hpp"
#include "main/shell/control_session_flow.hpp"
#include "main/shell/inbox_flow.hpp"
#include "main/shell/node_list_flow.hpp"
#include "main/shell/shell_diagnostics.hpp"
#include "main/shell/shell_lifecycle.hpp"
#include "main/shell/shell_pages.hpp"
#include "main/shell/shell_tray.hpp"
#include "main/shell/state_sync.hpp"
#include "main/shell/support_flow.hpp"
#include "main/shell/update_flow.hpp"

#include "base/async/liveness_guard.hpp"
#include "services/connection/client_network_region.hpp"
#include "services/control/control_credential_store.hpp"
#include "services/subscription/subscription_store.hpp"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tarvo::app {

// The records of the shell's secure store; a task that waits on them holds this, which keeps the
// store alive after the shell has gone.
struct HeldRecords {
    std::shared_ptr<platforms::SecureStore> store;
    control::ControlCredentialStore records{*store};
    subscription::SubscriptionStore preferences{*store};
};

// The one shell: its inputs, its services, its state and the flows that run over them. Every
// flow holds this context; a task that waits takes a liveness token first and touches nothing
// once the context has gone.
class ShellContext {
public:
    ShellContext(AppShellInputs inputs, AppShellServices services, std::function<void()> viewChanged);
    ShellContext(const ShellContext &) = delete;
    ShellContext &operator=(const ShellContext &) = delete;

    AppShellInputs inputs;
    AppShellServices services;
    AppShellState state;
    std::shared_ptr<connection::ClientNetworkRegion> networkRegion;
    std::shared_ptr<update::ClientUpdateService> updateService;
    std::shared_ptr<update::UpdateInstaller> updateInstaller;
    std::shared_ptr<diagnostics::DiagnosticsReporter> diagnosticsReporter;
    // Moves on after every change an open node page shows.
    RefreshCounter nodesPageRefresh;
    // The account screen's own update check, set by the screen's owner; empty while there is none.
    // Ends when the check has.
    std::function<QCoro::Task<void>()> accountScreenCheck;

    [[nodiscard]] async::LivenessGuard::Token token() const { return _guard.token(); }
    // The engine, made on first use. Tasks keep the returned pointer across their waits.
    [[nodiscard]] std::shared_ptr<platforms::ConnectionEngine> engine();
    [[nodiscard]] HeldRecords held() const { return HeldRecords{services.secureStore}; }
    [[nodiscard]] bool signedIn() const { return inputs.session.has_value(); }
    // A view update: the fields have changed; the views read them again.
    void viewUpdate() const { _viewChanged(); }
    // An open node list page reads the cards again.
    void refreshNodesPage() {
        nodesPageRefresh.increment();
        _viewChanged();
    }
    [[nodiscard]] ShellPages &pages() const { return *_pages; }
    // The text of a key in the shell's language.
    [[nodiscard]] QString text(const QString &key) const;
    // The same, for pages that may outlive the shell: the key itself once the shell has gone.
    [[nodiscard]] std::function<QString(const QString &)> textLookup() const;
    // Updates are offered on the update platforms "windows" and "android" only.
    [[nodiscard]] bool updatesSupported() const {
        return services.updatePlatform == u"windows" || services.updatePlatform == u"android";
    }
    [[nodiscard]] Instant now() const { return services.clock->now(); }
    // Completes on a later turn of the event loop, once what is queued now has been delivered.
    [[nodiscard]] static QCoro::Task<void> laterTurn();

private:
    async::LivenessGuard _guard;
    std::function<void()> _viewChanged;
    std::shared_ptr<platforms::ConnectionEngine> _engine;
    std::shared_ptr<ShellPages> _pages;

public:
    // Declared last: they are built over everything above.
    ShellDiagnostics diagnostics{*this};
    ShellTray tray{*this};
    ConnectionStops stops{*this};
    ConnectionAttempts attempts{*this};
    ConnectionControl connection{*this};
    ConnectionStateSync sync{*this};
    ConnectionModes modes{*this};
    NodeListFlow nodeList{*this};
    InboxFlow inbox{*this};
    SupportFlow support{*this};
    UpdateFlow updates{*this};
    ControlSessionFlow control{*this};
    ShellLifecycle lifecycle{*this};
};

} // namespace tarvo::app
