#pragma once

#include "ui/app_shell_inputs.hpp"
#include "ui/app_language.hpp"

#include <QMetaObject>

#include <QCoro/QCoroTask>

namespace tarvo::app {

class ShellContext;

// The shell's life: its first activation, the start-up task with the stored preferences, the
// hand-over of each new session from the gate, the application's resume, the language choice and
// the end.
class ShellLifecycle {
public:
    explicit ShellLifecycle(ShellContext &shell) : _shell(shell) {}

    void activate();
    // The gate's rebuild: the shell takes the new inputs and reacts to what changed.
    void handOver(AppShellInputs next);
    void onResumedChanged(bool resumed);
    // Stores the language, then shows it and waits for the tray to take it.
    [[nodiscard]] QCoro::Task<void> setLanguage(ui::AppLanguage language);
    void dispose();

    [[nodiscard]] QCoro::Task<void> initialize();
    [[nodiscard]] QCoro::Task<void> loadSubscription();

private:
    void _afterNextFrame(std::function<void()> work) const;
    // After a change of the language: the guidance on show is shown again in it.
    void _followLanguage();

    ShellContext &_shell;
    QMetaObject::Connection _lifecycleConnection;
};

} // namespace tarvo::app
