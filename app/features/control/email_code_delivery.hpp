#pragma once

#include "features/control/control_login_form.hpp"

#include "base/async/liveness_guard.hpp"
#include "services/control/control_api_client.hpp"
#include "base/time/clock.hpp"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tarvo::control {

// The e-mail code of the sign-in form: its request, the send button's 60 s cooldown and, for a
// registration code, the polling of its delivery status. Every stop raises a generation, so the
// answer of a request or poll started before it is dropped. Destroying it stops both timers.
class EmailCodeDelivery {
public:
    EmailCodeDelivery(ControlLoginForm &form, std::shared_ptr<ControlApiClient> client, Clock &clock);

    // Requests a code for the form's e-mail (in reset mode with its username). A refusal is the
    // form's message; a failure of another kind is shown as well and passed on.
    [[nodiscard]] QCoro::Task<void> send();
    // Drops the answers of a running request and poll and ends polling; the status line stays.
    void stopPolling();
    // The send button is enabled again at once.
    void endCooldown();

private:
    QCoro::Task<void> _poll(QString statusToken, int generation, int attempt);
    void _startCooldown();
    [[nodiscard]] bool _pastDeadline() const;

    ControlLoginForm &_form;
    std::shared_ptr<ControlApiClient> _client;
    Clock &_clock;
    int _generation = 0;
    std::optional<Duration> _deadline; // on the monotonic clock
    std::unique_ptr<Timer> _resendTicker;
    std::unique_ptr<Timer> _deliveryTimer;
    async::LivenessGuard _guard;
};

} // namespace tarvo::control
