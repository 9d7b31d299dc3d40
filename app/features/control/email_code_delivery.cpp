/*
 * Requests an e-mail code, counts down the wait before the next request and polls the delivery of
 * a registration code, writing each result into the login form. send() raises the generation,
 * remembers it and starts the countdown and _poll() only if it still matches when the answer
 * comes. _poll() then repeats through a single-shot timer until a final status, the last attempt
 * or the deadline. After an await, members are touched only once the liveness token has been
 * checked. The form and the clock are held by reference and must outlive this object.
 */
#include "features/control/email_code_delivery.hpp"

#include "features/control/control_error_text.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"

#include <QSet>

#include <chrono>
#include <utility>

namespace tarvo::control {
namespace {

using namespace std::chrono_literals;

constexpr int kCooldownSeconds = 60;
constexpr Duration kPollingWindow = 120s;
constexpr Duration kPollInterval = 5s;
// Attempts count from 0, so at most 24 polls run; the last starts at least 23 × 5 s = 115 s after
// the first, just inside the 120 s window.
constexpr int kLastAttempt = 23;

const QString kUnknown = QStringLiteral("unknown");

bool isFinalStatus(const QString &status) {
    static const QSet<QString> final{QStringLiteral("accepted_by_server"), QStringLiteral("bounced"),
                                     QStringLiteral("failed")};
    return final.contains(status);
}

// A status word this client has no text for reads as unknown.
QString knownStatus(const QString &status) {
    static const QSet<QString> known{QStringLiteral("submitted"), QStringLiteral("accepted_by_server"),
                                     QStringLiteral("bounced"),   QStringLiteral("failed"),
                                     QStringLiteral("delayed"),   kUnknown};
    return known.contains(status) ? status : kUnknown;
}

// "bounced" becomes "email_delivery_bounced", a key that ControlLoginForm::codeStatusTone also
// looks up, so the two must change together.
QString statusKey(const QString &status) { return QStringLiteral("email_delivery_") + status; }

} // namespace

EmailCodeDelivery::EmailCodeDelivery(ControlLoginForm &form, std::shared_ptr<ControlApiClient> client, Clock &clock)
    : _form(form), _client(std::move(client)), _clock(clock) {}

QCoro::Task<void> EmailCodeDelivery::send() {
    if (_form.sendingCode() || _form.submitting() || _form.resendSeconds() > 0) {
        co_return;
    }
    // Mode and texts are copied before the await, so the answer is handled for the mode it was
    // requested in even if the form changes meanwhile.
    const bool reset = _form.resetMode();
    const QString email = _form.email().trimmed();
    const QString username = _form.username().trimmed();
    if (email.isEmpty() || (reset && username.isEmpty())) {
        _form.showMessage(reset ? QStringLiteral("reset_required_fields") : QStringLiteral("register_email_required"));
        co_return;
    }
    const auto alive = _guard.token();
    _form.setSendingCode(true);
    _form.setCodeSent(false);
    _form.setDeliveryStatus(std::nullopt);
    _form.clearMessage();
    // Must come before the generation is read: it raises the number, and a value read earlier
    // would make this request's own answer look outdated.
    stopPolling();
    const int generation = _generation;
    // The local shared pointer keeps the client alive while the coroutine is suspended, even if
    // this object is destroyed.
    const auto client = _client;
    std::exception_ptr failure;
    try {
        auto request = client->sendEmailCodeTracked(email, reset ? std::optional(username) : std::nullopt);
        const std::optional<QString> statusToken = co_await request;
        if (alive && _generation == generation) {
            _form.setCodeSent(true);
            _form.setResendSeconds(kCooldownSeconds);
            _resendTicker.reset();
            _deadline = _clock.monotonic() + kPollingWindow;
            // Without a status token there is nothing to poll, so a registration code reads as
            // unknown at once; a reset code gets no delivery status.
            if (!reset && !statusToken) {
                _form.setDeliveryStatus(statusKey(kUnknown));
            } else if (!reset) {
                async::spawn(_poll(*statusToken, generation, 0));
            }
            _startCooldown();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        _form.showMessage(formFailureTextKey(failure));
    }
    // Also reached when the generation has moved on; if the flag stayed set, send() would return
    // at its first check from then on.
    _form.setSendingCode(false);
    if (failure && !isControlError(failure)) {
        std::rethrow_exception(failure); // also the last resort's to record
    }
}

void EmailCodeDelivery::_startCooldown() {
    // Counts the form's own value down from 60, one each second, and drops the ticker at 0.
    _resendTicker = _clock.periodic(1s, [this] {
        _form.setResendSeconds(_form.resendSeconds() - 1);
        if (_form.resendSeconds() <= 0) {
            _resendTicker.reset();
        }
    });
}

void EmailCodeDelivery::endCooldown() {
    // The ticker goes first: a later tick would take the value to -1, and sendCodeEnabled needs
    // exactly 0.
    _resendTicker.reset();
    _form.setResendSeconds(0);
}

void EmailCodeDelivery::stopPolling() {
    // Resetting the timer cancels a poll still waiting to start; the raised generation makes one
    // already awaiting its answer drop it.
    ++_generation;
    _deliveryTimer.reset();
    _deadline.reset();
}

bool EmailCodeDelivery::_pastDeadline() const { return _deadline && _clock.monotonic() >= *_deadline; }

// The token is taken by value because the coroutine still needs it after the caller's string may
// be gone.
QCoro::Task<void> EmailCodeDelivery::_poll(QString statusToken, int generation, int attempt) {
    if (_generation != generation) {
        co_return;
    }
    if (_pastDeadline()) {
        _form.setDeliveryStatus(statusKey(kUnknown));
        co_return;
    }
    const auto alive = _guard.token();
    const auto client = _client;
    QString status;
    try {
        status = co_await client->emailCodeStatus(statusToken);
    } catch (...) {
        status = kUnknown; // a failed poll is a status nobody knows; polling goes on
    }
    if (!alive || _generation != generation) {
        co_return;
    }
    status = knownStatus(status);
    const bool final = isFinalStatus(status) || attempt >= kLastAttempt || _pastDeadline();
    // Polling that ends without a final status shows unknown: "delayed" is shown as such at
    // attempt 5 within the window, but as unknown at attempt 23.
    _form.setDeliveryStatus(statusKey(final && !isFinalStatus(status) ? kUnknown : status));
    if (!final) {
        _deliveryTimer = _clock.singleShot(kPollInterval, [this, statusToken, generation, attempt] {
            async::spawn(_poll(statusToken, generation, attempt + 1));
        });
    }
}

} // namespace tarvo::control
