/*
 * Turns the connection state handed in by setInputs into the button's label, colour and animation
 * signals. The last state shown is compared with the new one to pick the animation step, and a
 * press goes back out through the stored callback.
 */
#include "main/screens/button/connection_button.hpp"

#include "main/screens/button/connection_animation_policy.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

using connection::ConnectionState;

ConnectionButton::ConnectionButton(const ui::LanguageScope *language, QObject *parent)
    : ui::ScreenController(language, parent) {}

void ConnectionButton::setInputs(ConnectionState state, std::function<void()> onToggleConnection) {
    _onToggleConnection = std::move(onToggleConnection);
    // Must be worked out before _shown is overwritten, or the old and new states would always be
    // equal.
    const ConnectionAnimationStep step = connectionAnimationStep(_shown, state);
    const bool stateChanged = !_shown || *_shown != state;
    _shown = state;
    _state = state;
    if (step.stopAndReset) {
        _pulsing = false;
        emit burstReset();
        emit pulsingChanged();
    }
    if (step.startPulse && !_pulsing) {
        _pulsing = true;
        emit pulsingChanged();
    }
    if (step.restartBurst) {
        emit burstRestarted();
    }
    // The first call gets here even with the default disconnected state, because _shown is still
    // empty then.
    if (stateChanged) {
        emit changed();
    }
}

bool ConnectionButton::busy() const {
    return _state == ConnectionState::connecting || _state == ConnectionState::disconnecting;
}

QString ConnectionButton::label() const {
    if (busy()) {
        return {};
    }
    return t(connected() ? QStringLiteral("connected") : QStringLiteral("connect"));
}

QString ConnectionButton::accessibleName() const {
    return t(connected() ? QStringLiteral("disconnect") : QStringLiteral("connect"));
}

QColor ConnectionButton::accent() const { return QColor(connected() ? 0x65E8B7 : 0x83D7FF); }

void ConnectionButton::press() {
    // The check is made here as well, so a press that arrives while connecting is dropped whatever
    // the view allows.
    if (!busy() && _onToggleConnection) {
        async::invokeReportingErrors(_onToggleConnection);
    }
}

} // namespace tarvo::app
