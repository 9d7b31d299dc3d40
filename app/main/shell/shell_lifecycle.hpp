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
    // Work the first frame does not show (the start's requests) waits for that frame, as long as
    // the window's frames are known; after it, and without them, it runs at once.
    void _afterFirstFrame(std::function<void()> work);

    ShellContext &_shell;
    QMetaObject::Connection _lifecycleConnection;
    bool _firstFrameDrawn = false;
};

} // namespace tarvo::app
