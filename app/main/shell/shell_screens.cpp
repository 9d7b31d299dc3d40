#include "main/shell/shell_screens.hpp"

#include "main/shell/app_shell.hpp"
#include "main/shell/shell_context.hpp"

#include <QPointer>

namespace tarvo::app {
namespace {

// Keeps the object handed before while the fresh one holds the same value.
template <typename T>
void keepWhileEqual(std::shared_ptr<const T> &kept, std::shared_ptr<const T> fresh) {
    if (!fresh || !kept || !(*kept == *fresh)) {
        kept = std::move(fresh);
    }
}

} // namespace

ShellScreens::ShellScreens(AppShell &shell, Services services, QObject *parent)
    : QObject(parent), _shell(shell), _settingsServices(std::move(services.settings)),
      _frame(new CompactLayout(services.frame, this)),
      _home(new HomePage({.language = services.frame.language, .modals = services.frame.modals}, this)) {
    connect(&_shell, &AppShell::changed, this, &ShellScreens::_refresh);
    // The shell reaches the account screen only while these screens exist.
    _shell.context().accountScreenCheck = [screens = QPointer<ShellScreens>(this)]() -> QCoro::Task<void> {
        if (screens) {
            auto checking = screens->checkForUpdateOnAccountScreen();
            co_await checking;
        }
    };
    _refresh();
}

QCoro::Task<void> ShellScreens::checkForUpdateOnAccountScreen() {
    if (const auto select = _shell.compactLayoutInputs().onSectionChanged) {
        select(AppSection::settings);
    }
    if (_settings) {
        auto checking = _settings->checkForUpdate();
        co_await checking;
    }
}

SettingsPageInputs ShellScreens::_settingsInputs() {
    auto inputs = _shell.settingsPageInputs();
    keepWhileEqual(_user, std::move(inputs.user));
    keepWhileEqual(_availableUpdate, std::move(inputs.updateCheckResult));
    inputs.user = _user;
    inputs.updateCheckResult = _availableUpdate;
    return inputs;
}

void ShellScreens::_refresh() {
    // The home screen first, so the frame never shows it with the previous state.
    _home->setInputs(_shell.homePageInputs());
    auto frame = _shell.compactLayoutInputs();
    QPointer<SettingsPage> left;
    if (frame.section == AppSection::home) {
        frame.content = _home;
        left = std::exchange(_settings, nullptr);
    } else if (_settings) {
        _settings->setInputs(_settingsInputs());
        frame.content = _settings.data();
    } else {
        _settings = new SettingsPage(_settingsServices, _settingsInputs(), this);
        frame.content = _settings.data();
    }
    _frame->setInputs(std::move(frame));
    // Gone once the frame no longer shows it; what it still awaits then changes nothing.
    if (left) {
        left->deleteLater();
    }
}

} // namespace tarvo::app
