#pragma once

#include "base/async/cancellation_token.hpp"

namespace tarvo::update {

// The one-shot cancellation of one download-and-install run, shared by the shell, the download and
// the account screen. Cancelling fails every wait of the download at once with
// UpdateCancelledException; later calls do nothing. Copies share one state.
class UpdateCancellationToken {
public:
    UpdateCancellationToken();

    void cancel() const { _token.cancel(); }
    [[nodiscard]] bool isCancelled() const { return _token.isCancelled(); }
    // Completes when the token is cancelled.
    [[nodiscard]] async::Future<void> cancelled() const { return _token.cancelled(); }
    // The token that guards the download's waits.
    [[nodiscard]] const async::CancellationToken &token() const noexcept { return _token; }

private:
    async::CancellationToken _token;
};

} // namespace tarvo::update
