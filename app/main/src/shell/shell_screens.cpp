#include "shell/shell_screens.hpp"

#include "shell/app_shell.hpp"
#include "shell/shell_context.hpp"

#include <QPointer>

namespace tarvo::app {

ShellScreens::ShellScreens(AppShell &shell, CompactLayout::Services services, QObject *parent)
    : QObject(parent), _shell(shell), _frame(new CompactLayout(services, this)),
      _home(new HomePage({.language = services.language, .modals = services.modals}, this)) {
    connect(&_shell, &AppShell::changed, this, &ShellScreens::_refresh);
    // The shell reaches the account screen only while these screens exist.
    _shell.context().accountScreenCheck = [screens = QPointer<ShellScreens>(this)] {
        if (screens) {
            screens->checkForUpdateOnAccountScreen();
        }
    };
    _refresh();
}

void ShellScreens::checkForUpdateOnAccountScreen() {
    if (const auto select = _shell.compactLayoutInputs().onSectionChanged) {
        select(AppSection::settings);
    }
}

void ShellScreens::_refresh() {
    // The home screen first, so the frame never shows it with the previous state.
    _home->setInputs(_shell.homePageInputs());
    auto frame = _shell.compactLayoutInputs();
    if (frame.section == AppSection::home) {
        frame.content = _home;
    }
    _frame->setInputs(std::move(frame));
}

} // namespace tarvo::app
