/*
 * Runs sign-in, session restore, account refresh, payment checks and sign-out as coroutines over
 * one shared state: user, access token and device token. All three together make a session; the
 * first two alone mean the device page. Restore and sign-in get an access token, obtain a device
 * token through _ensureDevice, then publish through _activateSession, or turn to _showDeviceQuota
 * when the device limit is reached. After an await, a coroutine checks its liveness token before
 * touching the gate, and session-bound steps also compare _generation, which sign-in and sign-out
 * raise. Changed fields reach the shell and view through _rebuild, so it must follow them.
 */
#include "features/control/control_gate.hpp"

#include "features/control/control_error_text.hpp"

#include "base/async/future.hpp"
#include "base/async/spawn.hpp"
#include "services/control/official_record_migration.hpp"
#include "base/errors/app_exception.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/json/json_readers.hpp"
#include "ui/app_text.hpp"

#include <algorithm>
#include <utility>

// Tasks that take an account or another aggregate by value are bound to a name before they are
// awaited: GCC 12 destroys such an argument twice when it is written inside the co_await.

namespace tarvo::control {
namespace {

// Compared with the error codes and order statuses in the server's answers, so the spelling must
// match exactly. An order status that is neither pending nor paid counts as closed without
// payment.
const QString kDeviceLimitReached = QStringLiteral("device_limit_reached");
const QString kPending = QStringLiteral("pending");
const QString kPaid = QStringLiteral("paid");

// An object whose deleter keeps what it refers to alive, so a task still running on it when its
// owner is gone finds it whole.
template <typename T, typename... Owners>
std::shared_ptr<T> holding(T *object, Owners... owners) {
    // The owners are captured by copy and released only after the object itself is deleted, so its
    // destructor may still use them.
    return std::shared_ptr<T>(object, [owners...](T *held) { delete held; });
}

// What an action of a session whose gate is gone answers.
template <typename T>
QCoro::Task<T> goneTask() {
    throw BrokenPromiseException();
    if constexpr (!std::is_void_v<T>) {
        co_return T{};
    }
}

// An empty optional means that no such record was read. The fields are only what the store holds;
// snapshotUser and _restoreSteps decide whether they fit together.
struct StoredSession {
    std::optional<QString> accessToken;
    std::optional<QString> deviceToken;
    std::optional<QString> username;
    std::optional<Json> snapshot;
};

// The four records of the stored session, read side by side.
QCoro::Task<StoredSession> readStoredSession(std::shared_ptr<ControlCredentialStore> credentials) {
    auto accessToken = async::share(credentials->readAccessToken());
    auto deviceToken = async::share(credentials->readDeviceToken());
    auto username = async::share(credentials->readUsername());
    auto snapshot = async::share(credentials->readSessionSnapshot());
    // The results are taken only after all four reads have been waited for, so a throw from one of
    // the lines below does not leave while another read is still running.
    co_await accessToken.settled();
    co_await deviceToken.settled();
    co_await username.settled();
    co_await snapshot.settled();
    StoredSession stored;
    stored.accessToken = co_await accessToken;
    stored.deviceToken = co_await deviceToken;
    stored.username = co_await username;
    stored.snapshot = co_await snapshot;
    co_return stored;
}

// The snapshot's account when the snapshot was written for exactly these stored tokens.
std::optional<ControlUser> snapshotUser(const StoredSession &stored) {
    // Sign-in stores the new access token and clears the device token long before a new snapshot
    // is written. If the program ends in between, a snapshot for token A1 can lie beside a stored
    // token A2; the comparison then fails and the old account is not shown.
    if (!stored.snapshot || !stored.deviceToken || stored.deviceToken->isEmpty() ||
        json::textIf(*stored.snapshot, "accessToken") != stored.accessToken ||
        json::textIf(*stored.snapshot, "deviceToken") != stored.deviceToken) {
        return std::nullopt;
    }
    try {
        return ControlUser::fromJson(json::requireObject(*stored.snapshot, "user"));
    } catch (const FormatException &) {
        return std::nullopt; // an account record that does not read publishes nothing
    }
}

// The server is told about the sign-out, but nobody waits for it or hears of its failure.
QCoro::Task<void> sendLogout(std::shared_ptr<ControlApiClient> client, QString accessToken) {
    // The client and token are taken by value, so the request can finish after the gate has
    // dropped its session or is gone itself.
    try {
        co_await client->logout(std::move(accessToken));
    } catch (...) {
    }
}

} // namespace

// The initializers lean on the declaration order in the class: _inputs and _services come before
// the members built from them, and _form before _codes, which takes a reference to it. _guard is
// declared last, so it is destroyed first, before the state that the tasks would touch.
ControlGate::ControlGate(Inputs inputs, Services services, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)), _services(std::move(services)), _client(_inputs.client),
      _credentials(holding(new ControlCredentialStore(*_services.store), _services.store)),
      _identity(holding(new DeviceIdentityService(*_credentials, *_services.system), _credentials, _services.system)),
      _form(new ControlLoginForm(
          _services.language,
          {
              .submit = [this] { async::spawn(_submit()); },
              .back = [this] { _formBack(); },
              .toggleMode = [this] { _switchAuthMode(false, _form->mode() == ControlLoginForm::Mode::signIn); },
              .forgotPassword = [this] { _switchAuthMode(true, false); },
              .sendCode = [this] { async::spawn(_codes.send()); },
              .codeTargetChanged =
                  [this] {
                      // A code already sent belongs to the previous address, so it is dropped
                      // together with its delivery polling. The cooldown is left running here,
                      // unlike in _switchAuthMode.
                      _codes.stopPolling();
                      _form->setCode(QString());
                      _form->setCodeSent(false);
                  },
          },
          this)),
      _codes(*_form, _client, *_services.clock), _paymentOverlay(new PaymentSuccessOverlay(_services.language, this)) {
    connect(_services.lifecycle, &ui::AppLifecycle::resumedChanged, this, &ControlGate::_lifecycleChanged);
    // The shell has to exist before the restore starts publishing to it. _restoring is still true
    // here, so the shell is first told that the gate is not idle.
    _rebuild();
    async::spawn(_restore());
}

ControlGate::~ControlGate() = default;

// Builds a fresh value on each call from the current state, so a copy held by the shell does not
// follow later changes. A user in quota mode has no device token and therefore no session.
std::optional<ControlSession> ControlGate::session() const {
    if (!_user || !_accessToken || !_deviceToken) {
        return std::nullopt;
    }
    // The session's actions may be called after the gate is gone, so each one tests the token
    // before using the pointer. The const_cast is needed because these actions change the gate
    // while this getter is const.
    const auto alive = _guard.token();
    auto *gate = const_cast<ControlGate *>(this);
    ControlSession session;
    session.takeRequestedConnection = [alive, gate]() -> std::optional<ControlConnectionRequest> {
        return alive ? gate->_takeRequestedConnection() : std::nullopt;
    };
    session.client = _client;
    session.credentialStore = _credentials;
    session.user = *_user;
    session.accessToken = *_accessToken;
    session.deviceToken = *_deviceToken;
    session.logout = [alive, gate] { return alive ? gate->_logout() : goneTask<void>(); };
    session.refreshAccount = [alive, gate] { return alive ? gate->_refreshAccount() : goneTask<ControlUser>(); };
    session.diagnosticLog = _inputs.diagnosticLog;
    return session;
}

// Quota mode is not stored but follows from the missing device token. Setting or clearing one of
// these fields therefore opens or closes the device page at the next _rebuild.
bool ControlGate::quotaMode() const { return !_restoring && _user && _accessToken && !_deviceToken; }

// _authVisible is only the wish to show sign-in. A running restore, a session or the device page
// overrides it without clearing it.
bool ControlGate::signInVisible() const { return !_restoring && !session() && _authVisible && !quotaMode(); }

void ControlGate::back() {
    if (quotaMode()) {
        _quotaBack();
    } else if (signInVisible()) {
        _hideAuth();
    }
}

// _continueDeviceLogin marks the form as submitting too, so a back request cannot sign out in the
// middle of a device registration.
void ControlGate::_quotaBack() {
    if (!_form->submitting()) {
        async::spawn(_logout());
    }
}

// Runs _restoreSteps and sorts its failures: a control error goes to _restoreRefused, anything
// else ends the restoring state and is rethrown. It runs at start, on becoming active after a
// failed restore, and from showAuth; a second call during a run returns at once.
QCoro::Task<void> ControlGate::_restore() {
    if (_restoreRunning) {
        co_return;
    }
    const auto alive = _guard.token();
    const int generation = _generation;
    _restoreRunning = true;
    // C++ does not allow co_await inside a catch block, so the error is copied out and handled
    // after it.
    std::optional<ControlApiException> refused;
    std::exception_ptr failure;
    try {
        co_await _restoreSteps(generation);
    } catch (const ControlApiException &error) {
        refused = error;
    } catch (...) {
        failure = std::current_exception();
    }
    // When a sign-in or sign-out has raised the generation meanwhile, the refusal concerns an old
    // session and must not clear the new one.
    if (refused && alive && _generation == generation) {
        try {
            co_await _restoreRefused(*refused, generation);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!alive) {
        co_return;
    }
    // Cleared even when the generation has moved on; otherwise the check at the top would block
    // later restores for good.
    _restoreRunning = false;
    if (failure) {
        if (_generation == generation && _restoring) {
            _restoring = false;
            _rebuild();
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ControlGate::_restoreSteps(int generation) {
    const auto alive = _guard.token();
    // Local copies of the shared pointers keep the store and the credentials alive across the
    // awaits, even if the gate is destroyed meanwhile.
    const auto store = _services.store;
    const auto credentials = _credentials;
    const QString server = _server();
    // Works on the same store and must finish before the records are read, so that the read sees
    // its result.
    co_await migrateOfficialControlRecords(*store, server);
    if (!alive || _generation != generation) {
        co_return;
    }
    const StoredSession stored = co_await readStoredSession(credentials);
    if (!alive || _generation != generation) {
        co_return;
    }
    // Fills in the stored name only while the field is empty, so a name the user has already typed
    // is not overwritten.
    if (stored.username && _form->username().isEmpty()) {
        _form->setUsername(*stored.username);
    }
    if (!stored.accessToken || stored.accessToken->isEmpty()) {
        _restoring = false; // signed out; sign-in waits until it is asked for
        _rebuild();
        co_return;
    }
    // A token kept for one server must not be sent to another. A snapshot without a server entry
    // also counts as a mismatch and ends the stored session; with no snapshot at all, the token
    // goes on to the check by the server.
    if (stored.snapshot && json::textIf(*stored.snapshot, "server") != server) {
        co_await credentials->clearSession();
        if (alive) {
            _restoring = false;
            _rebuild();
        }
        co_return;
    }
    const QString accessToken = *stored.accessToken;
    if (auto published = snapshotUser(stored)) {
        // The shell starts with the stored session before the server has confirmed it.
        _user = std::move(published);
        _accessToken = accessToken;
        _deviceToken = stored.deviceToken;
        _authVisible = false;
        _restoring = false;
        _rebuild();
    }
    const auto client = _client;
    // From here the server's account replaces the one in the snapshot. If the call throws,
    // _restoreRefused decides whether the session published above stays.
    const ControlUser user = co_await client->me(accessToken);
    if (!alive || _generation != generation) {
        co_return;
    }
    QString deviceToken;
    bool quotaFull = false;
    try {
        deviceToken = co_await _ensureDevice(accessToken, stored.deviceToken);
    } catch (const ControlApiException &error) {
        // Only a full device list is an expected outcome here. Other control errors go up to
        // _restore, where for example invalid_device ends the session.
        if (error.code() != kDeviceLimitReached) {
            throw;
        }
        quotaFull = true;
    }
    if (!alive || _generation != generation) {
        co_return;
    }
    if (quotaFull) {
        // Must come before _showDeviceQuota: quotaMode() is false while _restoring is set, so the
        // _rebuild in there would throw away the page just made.
        _restoring = false;
        _showDeviceQuota(user, accessToken);
        co_return;
    }
    auto activation = _activateSession(user, accessToken, deviceToken);
    co_await activation;
    // _activateSession returns without publishing when the generation changed during its save, so
    // the restoring state is ended here for that case as well.
    if (alive) {
        _restoring = false;
        _rebuild();
    }
}

QCoro::Task<void> ControlGate::_restoreRefused(ControlApiException error, int generation) {
    const auto alive = _guard.token();
    // Only these two answers prove the stored session unusable. The records go first and the
    // fields after, and sign-in opens at once. A server error such as 503 takes the path below and
    // keeps the stored session.
    if (error.httpStatus() == 401 || error.code() == QLatin1String("invalid_device")) {
        const auto credentials = _credentials;
        co_await credentials->clearSession();
        if (!alive || _generation != generation) {
            co_return;
        }
        _user.reset();
        _accessToken.reset();
        _deviceToken.reset();
        _restoreFailed = false;
        _authVisible = true;
        _restoring = false;
        _client->clearReportedUsername();
        _rebuild();
        co_return;
    }
    // The server cannot be reached or refuses for now: a published session stays, and the text
    // waits on the form until sign-in opens. Becoming active again retries.
    _restoreFailed = true;
    _form->showMessage(controlErrorTextKey(error));
    _restoring = false;
    _rebuild();
}

// Returns a device token valid for this access token. A known token is bound to the session;
// without one, this computer is registered. Errors, the device limit among them, are left to the
// caller.
QCoro::Task<QString> ControlGate::_ensureDevice(QString accessToken, std::optional<QString> deviceToken) {
    const auto client = _client;
    if (deviceToken && !deviceToken->isEmpty()) {
        co_await client->bindDeviceSession(accessToken, *deviceToken);
        co_return *deviceToken;
    }
    const auto credentials = _credentials;
    const auto identity = _identity;
    ControlDeviceRegistration registration = co_await identity->current();
    auto registering = client->registerDevice(accessToken, std::move(registration));
    const ControlDeviceResult device = co_await registering;
    // Stored before the session is published, so if a later step fails or the program ends, the
    // next start binds this token instead of registering the computer again.
    co_await credentials->saveDeviceToken(device.deviceToken);
    co_return device.deviceToken;
}

QCoro::Task<void> ControlGate::_activateSession(ControlUser user, QString accessToken, QString deviceToken) {
    const auto alive = _guard.token();
    const int generation = _generation;
    const auto credentials = _credentials;
    // The snapshot is saved before the fields change, so a failed save throws without publishing a
    // session. The generation is compared afterwards because a sign-out during the save must win.
    auto saving = credentials->saveSessionSnapshot(_server(), accessToken, deviceToken, user);
    co_await saving;
    if (!alive || _generation != generation) {
        co_return;
    }
    _user = std::move(user);
    _accessToken = std::move(accessToken);
    _deviceToken = std::move(deviceToken);
    _authVisible = false;
    _restoreFailed = false;
    _restoring = false;
    _form->clearPassword();
    _rebuild();
    // Started last because it reads _user and _accessToken, which have just been set. It is not
    // awaited, so sign-in does not wait for payment checks.
    async::spawn(_reconcileCurrentPayments());
}

// Sets the state that makes quotaMode() true, then builds the page. Callers must have ended
// _restoring first, or the closing _rebuild removes the page again.
void ControlGate::_showDeviceQuota(const ControlUser &user, const QString &accessToken) {
    _user = user;
    _accessToken = accessToken;
    _deviceToken.reset();
    _authVisible = false;
    _form->clearMessage();
    _form->clearPassword();
    // Every entry gets a page of its own, so nothing of an earlier account's list shows.
    if (_recoveryPage) {
        _recoveryPage->deleteLater();
    }
    const auto alive = _guard.token();
    // The page keeps this text function, so the language scope is held by a QPointer, which turns
    // null if the scope is destroyed first.
    const QPointer<const ui::LanguageScope> language = _services.language;
    _recoveryPage = _services.recoveryPages(
        {
            .client = _client,
            .accessToken = accessToken,
            .user = user,
            .text = [language](const QString &key) { return ui::AppText::value(ui::LanguageScope::of(language), key); },
            .onContinueLogin = [alive, this] { return alive ? _continueDeviceLogin() : goneTask<void>(); },
            .onBack =
                [alive, this] {
                    if (alive) {
                        _quotaBack();
                    }
                },
            .onUnauthorized = [alive, this] { return alive ? _logout() : goneTask<void>(); },
        },
        this);
    _rebuild();
}

QCoro::Task<void> ControlGate::_continueDeviceLogin() {
    if (!_accessToken || _form->submitting()) {
        co_return;
    }
    const auto alive = _guard.token();
    const QString accessToken = *_accessToken;
    // Shares the form's busy flag with _submit, which keeps a second registration, a form
    // submission and the back request out while this one runs.
    _form->setSubmitting(true);
    std::exception_ptr failure;
    try {
        const QString deviceToken = co_await _ensureDevice(accessToken, std::nullopt);
        // If the user signed out while the registration ran, _accessToken is empty or belongs to a
        // new sign-in, and the new device token is not used for a session.
        if (alive && _accessToken == accessToken && _user) {
            auto activation = _activateSession(*_user, accessToken, deviceToken);
            co_await activation;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        _form->setSubmitting(false);
    }
    if (failure) {
        std::rethrow_exception(failure); // the device page shows it
    }
}

// The caller gets the fetched account even when it can no longer be applied to the gate. Without
// an access token it throws the same exception type as a refused request, so callers need only one
// kind of handling.
QCoro::Task<ControlUser> ControlGate::_refreshAccount() {
    const auto alive = _guard.token();
    const int generation = _generation;
    if (!_accessToken) {
        throw ControlApiException(QStringLiteral("unauthorized"), _text(QStringLiteral("control_session_expired")));
    }
    const QString accessToken = *_accessToken;
    const auto client = _client;
    ControlUser user = co_await client->me(accessToken);
    if (alive) {
        auto applying = _applyRefreshedAccount(user, accessToken, generation);
        co_await applying;
    }
    co_return user;
}

QCoro::Task<void> ControlGate::_applyRefreshedAccount(ControlUser user, QString accessToken, int generation) {
    // The answer may arrive after a sign-out or an account change. Generation, token and user id
    // must all still match, or old data would overwrite the current account.
    if (_generation != generation || _accessToken != accessToken || !_user || _user->id != user.id) {
        co_return;
    }
    // Compared before _user is overwritten. Only a change of this flag rewrites the stored
    // snapshot; other changes stay in memory until the next _activateSession saves them.
    const bool specialChanged = _user->isSpecial != user.isSpecial;
    _user = user;
    _rebuild();
    if (specialChanged && _deviceToken) {
        const auto credentials = _credentials;
        const QString server = _server();
        const QString deviceToken = *_deviceToken;
        auto saving = credentials->saveSessionSnapshot(server, accessToken, deviceToken, user);
        co_await saving;
    }
}

QCoro::Task<void> ControlGate::_reconcileCurrentPayments() {
    // Each return to the foreground may start this, so a call during a run is dropped, as is one
    // without a signed-in user. Two runs at once would confirm the same orders twice.
    if (_reconciling || !_accessToken || !_user) {
        co_return;
    }
    const auto alive = _guard.token();
    const int generation = _generation;
    const QString accessToken = *_accessToken;
    const ControlUser user = *_user;
    _reconciling = true;
    std::exception_ptr failure;
    try {
        auto reconciling = _reconcilePayments(accessToken, user);
        const ControlUser reconciled = co_await reconciling;
        if (alive && reconciled != user) {
            auto applying = _applyRefreshedAccount(reconciled, accessToken, generation);
            co_await applying;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        _reconciling = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Confirms the stored order first and shows the overlay for that one only, then quietly confirms
// the other pending orders. A failure is logged and the account passed in is returned, which the
// caller treats as no change.
QCoro::Task<ControlUser> ControlGate::_reconcilePayments(QString accessToken, ControlUser user) {
    const auto alive = _guard.token();
    const auto client = _client;
    const auto credentials = _credentials;
    diagnostics::AppDiagnosticLog *const log = _inputs.diagnosticLog;
    std::exception_ptr failure;
    try {
        const std::vector<PaymentOrder> orders = co_await client->paymentOrders(accessToken);
        const std::optional<QString> stored = co_await credentials->readPendingPaymentNumber();
        bool completed = false;
        const auto storedOrder = std::find_if(orders.begin(), orders.end(), [&stored](const PaymentOrder &order) {
            return stored && order.number == *stored;
        });
        // For example, the stored number is 17 and order 17 is listed as pending. If the
        // confirmation answers paid, the overlay opens, the number is cleared and the account is
        // reloaded. If it is still pending, the number stays for the next run; another status just
        // clears it.
        if (storedOrder != orders.end()) {
            PaymentOrder order = *storedOrder;
            if (order.status == kPending) {
                order = co_await client->confirmPaymentOrder(accessToken, order.number);
            }
            if (order.status == kPaid) {
                if (!alive || _accessToken != accessToken) {
                    co_return user; // another session's payment: the number stays for it
                }
                // Shown before the number is cleared, so a throw while clearing does not cost the
                // user the success message.
                _paymentOverlay->setOrder(order);
                co_await credentials->clearPendingPaymentNumber();
                completed = true;
            } else if (order.status != kPending) {
                co_await credentials->clearPendingPaymentNumber();
            }
        }
        for (const PaymentOrder &order : orders) {
            if ((stored && order.number == *stored) || order.status != kPending) {
                continue;
            }
            const PaymentOrder confirmed = co_await client->confirmPaymentOrder(accessToken, order.number);
            // Keeps an earlier true: confirmations of pending, paid and pending give false, true
            // and true, so one paid order is enough to reload the account.
            completed = completed || confirmed.status == kPaid;
        }
        if (completed) {
            ControlUser reloaded = co_await client->me(accessToken);
            co_return reloaded;
        }
        co_return user;
    } catch (...) {
        failure = std::current_exception();
    }
    // Logging has to wait until after the catch block, where co_await is allowed again. The log is
    // a plain pointer that may be null, and it is used only while the gate exists.
    if (alive && log != nullptr) {
        auto warning = log->warn(QStringLiteral("payment_startup_reconcile_failed"), diagnostics::DiagnosticError(failure));
        co_await warning;
    }
    co_return user;
}

QCoro::Task<void> ControlGate::_logout() {
    const auto alive = _guard.token();
    ++_generation; // tasks of the ending session drop their results from here on
    // A node asked for before this sign-out must not be connected to by the next session.
    _requestedConnection.reset();
    _restoreFailed = false;
    if (_accessToken) {
        async::spawn(sendLogout(_client, *_accessToken));
    }
    const auto credentials = _credentials;
    // The stored records go before the fields, so the shell keeps its session until the store is
    // cleared. If clearing throws, the fields stay as they were.
    co_await credentials->clearSession();
    if (!alive) {
        co_return;
    }
    _user.reset();
    _accessToken.reset();
    _deviceToken.reset();
    if (_form->registerMode()) {
        _form->setMode(ControlLoginForm::Mode::signIn);
    }
    _form->clearMessage();
    _form->clearPassword();
    _paymentOverlay->setOrder(std::nullopt);
    _authVisible = true;
    _client->clearReportedUsername();
    _rebuild();
}

void ControlGate::showAuth(bool connect, std::optional<QString> nodeId) {
    if (_user && _deviceToken) {
        return;
    }
    // A call without connect leaves an earlier connection request in place; a later one with
    // connect replaces it.
    if (connect) {
        _requestedConnection = ControlConnectionRequest{std::move(nodeId)};
    }
    // Opening sign-in after a failed restore first tries the stored session again. _restoring
    // hides the screen meanwhile: success leads straight to the session, while another refusal
    // ends _restoring and shows the screen with its message.
    if (_restoreFailed && !_restoreRunning && !_authVisible) {
        _restoring = true;
        _rebuild();
        async::spawn(_restore());
    }
    _authVisible = true;
    _form->setMode(ControlLoginForm::Mode::signIn);
    _form->clearMessage();
    _rebuild();
}

void ControlGate::_hideAuth() {
    // Neither while a submission nor while an e-mail code request runs: its answer is kept.
    if (_form->submitting() || _form->sendingCode()) {
        return;
    }
    _codes.stopPolling();
    // Giving up sign-in also gives up the connection it was opened for; otherwise a later,
    // unrelated sign-in would start it.
    _requestedConnection.reset();
    _authVisible = false;
    _form->setMode(ControlLoginForm::Mode::signIn);
    _form->clearMessage();
    if (!session() && !quotaMode()) {
        _client->clearReportedUsername(); // a sign-in whose later steps failed is given up
    }
    _rebuild();
}

void ControlGate::_formBack() {
    if (_form->resetMode()) {
        _switchAuthMode(false, false);
    } else {
        _hideAuth();
    }
}

// Registration wins if both flags are set. Code, new passwords, delivery state and cooldown belong
// to the mode being left, so all are reset before the new mode is used.
void ControlGate::_switchAuthMode(bool reset, bool registration) {
    if (_form->submitting() || _form->sendingCode()) {
        return;
    }
    _codes.stopPolling();
    _codes.endCooldown();
    _form->clearCodeAndNewPasswords();
    _form->setMode(registration ? ControlLoginForm::Mode::registration
                                : (reset ? ControlLoginForm::Mode::reset : ControlLoginForm::Mode::signIn));
    _form->setTrialOffer(std::nullopt);
    _form->setCodeSent(false);
    _form->setDeliveryStatus(std::nullopt);
    _form->clearMessage();
    if (registration) {
        async::spawn(_loadTrialOffer());
    }
}

QCoro::Task<void> ControlGate::_loadTrialOffer() {
    // Numbers the requests so that only the latest may fill the banner. Opening registration,
    // leaving and opening it again makes requests 1 and 2; a late answer to 1 finds the counter at
    // 2 and is dropped.
    const int request = ++_trialOfferRequest;
    const auto alive = _guard.token();
    const auto client = _client;
    std::optional<RegistrationTrialOffer> offer;
    try {
        offer = co_await client->registrationTrialOffer();
    } catch (const ControlApiException &) {
        co_return; // no banner and no message
    }
    if (alive && _form->registerMode() && _trialOfferRequest == request) {
        _form->setTrialOffer(offer);
    }
}

QCoro::Task<void> ControlGate::_submit() {
    _codes.stopPolling();
    if (_form->submitting() || _form->sendingCode()) {
        co_return;
    }
    using Mode = ControlLoginForm::Mode;
    const Mode mode = _form->mode();
    // The fields are copied before the first await, so later edits do not affect this submission.
    // Names, e-mail and code are trimmed, so a field of spaces counts as empty; passwords are
    // taken exactly as typed.
    const QString username = _form->username().trimmed();
    const QString password = _form->password();
    const QString email = _form->email().trimmed();
    const QString code = _form->code().trimmed();
    const QString newPassword = _form->newPassword();
    std::optional<QString> refusal;
    if (mode == Mode::reset) {
        if (username.isEmpty() || email.isEmpty() || code.isEmpty() || newPassword.isEmpty()) {
            refusal = QStringLiteral("reset_required_fields");
        } else if (newPassword != _form->confirmPassword()) {
            refusal = QStringLiteral("reset_password_mismatch");
        }
    } else if (username.isEmpty() || password.isEmpty()) {
        refusal = QStringLiteral("auth_required_fields");
    } else if (mode == Mode::registration && (email.isEmpty() || code.isEmpty())) {
        refusal = QStringLiteral("register_email_required");
    }
    if (refusal) {
        _form->showMessage(*refusal);
        co_return;
    }
    const auto alive = _guard.token();
    // Set before the first await, so a second press returns at the check above. It is cleared
    // below on success and failure alike.
    _form->setSubmitting(true);
    _form->clearMessage();
    std::exception_ptr failure;
    try {
        switch (mode) {
        case Mode::reset: co_await _resetPassword(email, code, newPassword, username); break;
        case Mode::registration: co_await _registerAndSignIn(email, code, username, password); break;
        case Mode::signIn: co_await _signIn(username, password); break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        _form->showMessage(formFailureTextKey(failure));
    }
    _form->setSubmitting(false);
    // Rethrown only after the form is usable again, since nothing after the throw would run.
    if (failure && !isControlError(failure)) {
        std::rethrow_exception(failure); // also the last resort's to record
    }
}

// Changes the form only once the server has accepted the new password. A failure throws to _submit
// and leaves the typed fields for another try. Success does not sign in but returns to the sign-in
// mode.
QCoro::Task<void> ControlGate::_resetPassword(QString email, QString code, QString newPassword, QString username) {
    const auto alive = _guard.token();
    const auto client = _client;
    co_await client->resetPassword(std::move(email), std::move(code), std::move(newPassword), std::move(username));
    if (!alive) {
        co_return;
    }
    _codes.stopPolling();
    _codes.endCooldown();
    _form->clearCodeAndNewPasswords();
    _form->clearPassword();
    _form->setMode(ControlLoginForm::Mode::signIn);
    _form->setCodeSent(false);
    _form->showMessage(QStringLiteral("reset_completed"), true);
}

QCoro::Task<void> ControlGate::_registerAndSignIn(QString email, QString code, QString username, QString password) {
    const auto alive = _guard.token();
    const auto client = _client;
    // The name and password are passed as copies because the sign-in that follows needs them
    // again. If that sign-in fails, the account has already been registered and _submit shows the
    // sign-in's error.
    co_await client->registerAccount(std::move(email), std::move(code), password, username);
    if (alive) {
        co_await _signIn(std::move(username), std::move(password));
    }
}

QCoro::Task<void> ControlGate::_signIn(QString username, QString password) {
    const auto alive = _guard.token();
    const auto client = _client;
    const auto credentials = _credentials;
    const ControlLoginResult login = co_await client->login(std::move(username), std::move(password));
    if (!alive) {
        co_return;
    }
    // Raised once the server has accepted the login, so tasks of an earlier session or restore
    // that are still waiting discard their results. A failed login leaves them untouched.
    ++_generation;
    co_await credentials->saveAccessToken(login.accessToken);
    co_await credentials->saveUsername(login.user.username);
    // The old device token may belong to another account. Without it, an interrupted sign-in is
    // completed at the next start: the restore finds the access token and registers the device.
    co_await credentials->clearDeviceToken();
    if (!alive) {
        co_return;
    }
    QString deviceToken;
    bool quotaFull = false;
    try {
        deviceToken = co_await _ensureDevice(login.accessToken, std::nullopt);
    } catch (const ControlApiException &error) {
        if (error.code() != kDeviceLimitReached) {
            throw;
        }
        quotaFull = true;
    }
    if (!alive) {
        co_return;
    }
    if (quotaFull) {
        _showDeviceQuota(login.user, login.accessToken);
        co_return;
    }
    auto activation = _activateSession(login.user, login.accessToken, deviceToken);
    co_await activation;
}

void ControlGate::_lifecycleChanged(bool resumed) {
    if (!resumed) {
        _codes.stopPolling(); // the cooldown goes on, so the send button does not freeze
        return;
    }
    // A failed restore comes first, since it may still replace or end the session. Otherwise
    // returning to the foreground checks payments that may have been completed in the meantime.
    if (_restoreFailed) {
        async::spawn(_restore());
    } else {
        async::spawn(_reconcileCurrentPayments());
    }
}

QString ControlGate::_text(const QString &key) const {
    return ui::AppText::value(ui::LanguageScope::of(_services.language), key);
}

// Hands the request out once: the exchange leaves nothing behind, so a second call cannot start
// the same connection again.
std::optional<ControlConnectionRequest> ControlGate::_takeRequestedConnection() {
    return std::exchange(_requestedConnection, std::nullopt);
}

// Must run after the fields have their final values, because the session, idle state and page are
// all derived from them here.
void ControlGate::_rebuild() {
    if (!quotaMode() && _recoveryPage) {
        _recoveryPage->deleteLater();
        _recoveryPage = nullptr;
    }
    const auto alive = _guard.token();
    app::ShowAuth showAuth = [alive, this](bool connect, std::optional<QString> nodeId) {
        if (alive) {
            this->showAuth(connect, std::move(nodeId));
        }
    };
    // The builder makes the shell once and hands it new inputs after that; a builder that makes
    // another one replaces the old.
    QObject *shell = _inputs.builder(session(), std::move(showAuth), gateIdle(), this);
    if (shell != _shell) {
        // deleteLater lets the old shell finish if this call came from its own code. _shell is a
        // QPointer, so a shell already destroyed elsewhere reads as null and is not deleted twice.
        if (_shell) {
            _shell->deleteLater();
        }
        _shell = shell;
    }
    // Emitted last, so that bindings reading the properties again find the new shell and page
    // already in place.
    emit changed();
}

} // namespace tarvo::control
