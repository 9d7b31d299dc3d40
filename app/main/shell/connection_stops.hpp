#pragma once

#include <QCoro/QCoroTask>

namespace tarvo::app {

class ShellContext;

// The stops that the shell itself starts: the window in which the coming drop counts as expected,
// and the one step that stops the engine and settles the shown state on what is left running.
class ConnectionStops {
public:
    explicit ConnectionStops(ShellContext &shell) : _shell(shell) {}

    // Before every stop the shell starts: a connect or recovery in progress stops at its next
    // check, and a drop within the next 15 s is expected.
    void expectDisconnect();
    // Closes the window; answers whether it was open.
    [[nodiscard]] bool takeExpectedDisconnect();

    // Stops the engine; then, failed or not, the shown state is `connected` while a verified core
    // still runs, else `disconnected` without preparation and connected node. A failed stop does
    // not emit `disconnected`, so the state cannot be left to the engine's report. The failure is
    // logged and, with `raise`, passed on.
    [[nodiscard]] QCoro::Task<void> stopAndSettle(bool raise);

private:
    ShellContext &_shell;
};

} // namespace tarvo::app
