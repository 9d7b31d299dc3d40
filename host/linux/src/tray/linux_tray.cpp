/*
 * Keeps a tray menu and icon in step with the state the application reports, and passes the user's
 * choices back to it. Calls on the channel update the model; the picture follows at once, the
 * menu's texts when it opens. Menu choices go through the shared model, which decides what a row
 * does in the current state.
 */
#include "linux_tray.hpp"

#include <QIcon>

#include <utility>

namespace tarvo::host {
namespace {

QIcon Picture(bool connected) {
    return QIcon(connected ? QStringLiteral(":/tarvo/host/tarvo_connected.ico")
                           : QStringLiteral(":/tarvo/host/tarvo.ico"));
}

}  // namespace

LinuxTray::LinuxTray(channel::MethodChannel& channel, Hooks hooks) : _channel(channel), _hooks(std::move(hooks)) {
    _status = _menu.addAction(QString());
    // The status row only shows text, so it cannot be chosen.
    _status->setEnabled(false);
    _menu.addSeparator();
    _toggle = _menu.addAction(QString());
    _menu.addSeparator();
    _exit = _menu.addAction(QString());
    // The texts and flags are taken when the menu opens, the choice acts on the flags then.
    connect(&_menu, &QMenu::aboutToShow, this, [this] { _fillMenu(); });
    connect(_toggle, &QAction::triggered, this, [this] { _choose(TrayRow::toggle); });
    connect(_exit, &QAction::triggered, this, [this] { _choose(TrayRow::exit); });

    _exitFallback.setSingleShot(true);
    _exitFallback.setInterval(static_cast<int>(kExitFallbackMs));
    // Ends the program if the application has not answered the exit request in time.
    connect(&_exitFallback, &QTimer::timeout, this, [this] { _hooks.end(); });

    // Without a system tray the icon stays null, which the other methods check; calls and the exit
    // flow work all the same.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        _icon = std::make_unique<QSystemTrayIcon>(Picture(false));
        _icon->setToolTip(QStringLiteral("Tarvo"));
        _icon->setContextMenu(&_menu);
        connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as the request for the context menu, must not bring the window
            // up.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                _hooks.showWindow();
            }
        });
        _icon->show();
    }
    // Gives the rows their first texts, which were created empty above.
    _fillMenu();
}

void LinuxTray::dispatch(const channel::MethodCall& call, channel::MethodResponder& reply) {
    // The picture depends only on the state, so other calls leave it alone.
    if (AnswerTrayCall(call, _model, reply) == TrayCallEffect::stateChanged) {
        _showPicture();
    }
}

bool LinuxTray::iconShown() const {
    return _icon && _icon->isVisible();
}

void LinuxTray::beginExit() {
    // A second exit request, from the menu or from elsewhere, must not send the application
    // another one.
    if (_exiting) {
        return;
    }
    _exiting = true;
    _hooks.hideWindow();
    if (_icon) {
        _icon->hide();
    }
    // Started before the request goes out, so the time limit holds even if no answer ever comes.
    _exitFallback.start();
    _channel.invokeMethod(kRequestExitMethod, {}, [this](const channel::MethodResult&) { _hooks.end(); });
}

void LinuxTray::_fillMenu() {
    const TrayMenuTexts texts = MenuTexts(_model.language, _model.state);
    _status->setText(QString::fromStdString(texts.status));
    _toggle->setText(QString::fromStdString(texts.toggle));
    // While the state is busy the row is greyed out, so no further toggle can be asked for from
    // the menu.
    _toggle->setEnabled(!_model.state.busy);
    _exit->setText(QString::fromStdString(texts.exit));
}

void LinuxTray::_choose(TrayRow row) {
    const TrayChoice choice = ChoiceFor(row, _model.state);
    if (choice.showWindow) {
        _hooks.showWindow();
    }
    if (choice.toggle) {
        _channel.invokeMethod(kRequestToggleConnectionMethod);
    }
    if (choice.exit) {
        beginExit();
    }
}

void LinuxTray::_showPicture() {
    if (_icon) {
        _icon->setIcon(Picture(_model.state.connected));
    }
}

}  // namespace tarvo::host
