/*
 * Answers the view's texts from the two scopes and passes a change in either on as one signal,
 * textsChanged, which makes bound views read the texts again.
 */
#include "stand_in/stand_in_app_shell.hpp"

#include "ui/app_text_context.hpp"

#include <utility>

namespace tarvo::app {

StandInAppShell::StandInAppShell(AppShellInputs inputs, const ui::LanguageScope *languageScope,
                                 const AppVersionScope *versionScope, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)), _languageScope(languageScope), _versionScope(versionScope) {
    // Either scope may be null; then no change of its kind is signalled.
    if (languageScope != nullptr) {
        connect(languageScope, &ui::LanguageScope::languageChanged, this, &StandInAppShell::textsChanged);
    }
    if (versionScope != nullptr) {
        connect(versionScope, &AppVersionScope::changed, this, &StandInAppShell::textsChanged);
    }
}

QString StandInAppShell::statusText() const { return ui::AppTextContext(_languageScope).t(QStringLiteral("disconnected")); }

} // namespace tarvo::app
