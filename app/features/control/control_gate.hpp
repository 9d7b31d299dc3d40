#pragma once

#include "features/control/control_login_form.hpp"
#include "features/control/device_recovery_page.hpp"
#include "features/control/email_code_delivery.hpp"
#include "features/control/payment_success_overlay.hpp"

#include "ui/app_shell_inputs.hpp"

#include "base/async/liveness_guard.hpp"
#include "services/control/control_api_client.hpp"
#include "services/control/control_credential_store.hpp"
#include "services/control/control_session.hpp"
#include "services/control/device_identity_service.hpp"
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "platforms/secure_store/secure_store.hpp"
#include "platforms/system/system_info.hpp"
#include "base/time/clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/language_scope.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tarvo::control {

// The sign-in gate: the owner of the signed-in control session. It restores the stored session at
// start, signs in, registers accounts and resets passwords through its sign-in screen (with the
// e-mail codes these need), binds or registers this computer as a device, sends a
// user whose device slots are all taken to the device page, confirms payments left pending,
// reloads the account on request and signs out. At every change it hands the application shell
// (made once, kept) the current session, its sign-in prompt and whether it is idle, and lays its
// layers over the shell: the payment success overlay, the device page and the sign-in screen.
class ControlGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *shell READ shell NOTIFY changed)
    Q_PROPERTY(bool signInVisible READ signInVisible NOTIFY changed)
    Q_PROPERTY(QObject *recoveryPage READ recoveryPage NOTIFY changed)
    Q_PROPERTY(bool takesBack READ takesBack NOTIFY changed)
    Q_PROPERTY(tarvo::control::ControlLoginForm *loginForm READ loginForm CONSTANT)
    Q_PROPERTY(tarvo::control::PaymentSuccessOverlay *paymentOverlay READ paymentOverlay CONSTANT)

public:
    // What the root view hands the gate.
    struct Inputs {
        std::shared_ptr<ControlApiClient> client;
        diagnostics::AppDiagnosticLog *diagnosticLog = nullptr; // the application log, or none
        app::AppShellBuilder builder;
    };

    // What the gate builds on.
    struct Services {
        std::shared_ptr<platforms::SecureStore> store;
        std::shared_ptr<const platforms::SystemInfo> system;
        Clock *clock = nullptr; // the e-mail code's cooldown and delivery polling
        ui::AppLifecycle *lifecycle = nullptr;
        const ui::LanguageScope *language = nullptr; // none: the default language
        DeviceRecoveryPageFactory recoveryPages;
    };

    // Builds the shell without a session and starts restoring the stored one.
    ControlGate(Inputs inputs, Services services, QObject *parent = nullptr);
    ~ControlGate() override;

    [[nodiscard]] QObject *shell() const { return _shell; }
    [[nodiscard]] ControlLoginForm *loginForm() const { return _form; }
    [[nodiscard]] PaymentSuccessOverlay *paymentOverlay() const { return _paymentOverlay; }
    [[nodiscard]] QObject *recoveryPage() const { return _recoveryPage; }

    // The derived values of the gate's state.
    [[nodiscard]] std::optional<ControlSession> session() const;
    [[nodiscard]] bool quotaMode() const;
    [[nodiscard]] bool signInVisible() const;
    [[nodiscard]] bool gateIdle() const { return !_restoring; }
    [[nodiscard]] bool restoreFailed() const { return _restoreFailed; }
    // While the sign-in screen or the device page is up, back requests are the gate's.
    [[nodiscard]] bool takesBack() const { return signInVisible() || quotaMode(); }

    // A back request (back control, Escape, the mouse's back button): in quota mode signs out
    // unless a sign-in runs, else hides sign-in.
    Q_INVOKABLE void back();

    // The shell's and account screen's request for sign-in; `connect` remembers the node to
    // connect to once signed in.
    void showAuth(bool connect = false, std::optional<QString> nodeId = std::nullopt);

signals:
    // Any of the derived values changed; the shell got new inputs.
    void changed();

private:
    QCoro::Task<void> _restore();
    QCoro::Task<void> _restoreSteps(int generation);
    QCoro::Task<void> _restoreRefused(ControlApiException error, int generation);
    QCoro::Task<QString> _ensureDevice(QString accessToken, std::optional<QString> deviceToken);
    QCoro::Task<void> _activateSession(ControlUser user, QString accessToken, QString deviceToken);
    void _showDeviceQuota(const ControlUser &user, const QString &accessToken);
    QCoro::Task<void> _continueDeviceLogin();
    QCoro::Task<ControlUser> _refreshAccount();
    QCoro::Task<void> _applyRefreshedAccount(ControlUser user, QString accessToken, int generation);
    QCoro::Task<void> _reconcileCurrentPayments();
    QCoro::Task<ControlUser> _reconcilePayments(QString accessToken, ControlUser user);
    QCoro::Task<void> _logout();
    void _hideAuth();
    void _quotaBack();
    QCoro::Task<void> _submit();
    QCoro::Task<void> _signIn(QString username, QString password);
    QCoro::Task<void> _registerAndSignIn(QString email, QString code, QString username, QString password);
    QCoro::Task<void> _resetPassword(QString email, QString code, QString newPassword, QString username);
    // Moves the form to reset, registration or (neither) sign-in mode, unless it is busy.
    void _switchAuthMode(bool reset, bool registration);
    QCoro::Task<void> _loadTrialOffer();
    void _formBack();
    void _lifecycleChanged(bool resumed);

    [[nodiscard]] QString _server() const { return _client->baseUri().toString(); }
    [[nodiscard]] QString _text(const QString &key) const;
    [[nodiscard]] std::optional<ControlConnectionRequest> _takeRequestedConnection();
    // Hands the shell the current inputs, keeps the recovery page in step and notifies the view.
    void _rebuild();

    Inputs _inputs;
    Services _services;
    std::shared_ptr<ControlApiClient> _client;
    std::shared_ptr<ControlCredentialStore> _credentials;
    std::shared_ptr<DeviceIdentityService> _identity;

    std::optional<ControlUser> _user;
    std::optional<QString> _accessToken;
    std::optional<QString> _deviceToken;
    int _generation = 0;
    std::optional<ControlConnectionRequest> _requestedConnection;
    bool _restoring = true;
    bool _restoreRunning = false;
    bool _restoreFailed = false;
    bool _authVisible = false;
    bool _reconciling = false;
    int _trialOfferRequest = 0;

    ControlLoginForm *_form;
    EmailCodeDelivery _codes;
    PaymentSuccessOverlay *_paymentOverlay;
    QPointer<QObject> _recoveryPage;
    QPointer<QObject> _shell;
    async::LivenessGuard _guard;
};

} // namespace tarvo::control
