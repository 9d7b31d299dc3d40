#pragma once

#include "ui/screen_controller.hpp"

#include "domain/connection/connection_modes.hpp"

#include <QColor>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tarvo::app {

// The large round connect button of the home screen. It shows the connection state it is given
// and hands a press to the shell unchanged; its pulse and burst run in the view, started and
// stopped by the animation policy on every new state.
class ConnectionButton : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(ConnectionButtonController)
    QML_UNCREATABLE("Made by the home screen.")
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(bool pulsing READ pulsing NOTIFY pulsingChanged)

public:
    explicit ConnectionButton(const ui::LanguageScope *language, QObject *parent = nullptr);

    void setInputs(connection::ConnectionState state, std::function<void()> onToggleConnection);

    [[nodiscard]] bool connected() const { return _state == connection::ConnectionState::connected; }
    // Connecting or disconnecting: a progress ring in the centre, and presses do nothing.
    [[nodiscard]] bool busy() const;
    // "Connect" or "Connected"; none while busy.
    [[nodiscard]] QString label() const;
    [[nodiscard]] QString accessibleName() const;
    [[nodiscard]] QColor accent() const;
    [[nodiscard]] bool pulsing() const { return _pulsing; }

    // A press: reaches the shell once, unless the button is busy.
    Q_INVOKABLE void press();

signals:
    void pulsingChanged();
    // The success burst plays from its start.
    void burstRestarted();
    // The burst stops and goes back to its start.
    void burstReset();

private:
    std::optional<connection::ConnectionState> _shown;
    connection::ConnectionState _state = connection::ConnectionState::disconnected;
    std::function<void()> _onToggleConnection;
    bool _pulsing = false;
};

} // namespace tarvo::app
