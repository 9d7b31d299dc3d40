/*
 * Builds the context that the shell's flows share, makes its engine on first use, and gives out
 * texts and event loop turns that remain usable after the shell has gone.
 */
#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "ui/app_text.hpp"

#include <stdexcept>

namespace tarvo::app {

ShellContext::ShellContext(AppShellInputs shellInputs, AppShellServices shellServices,
                           std::function<void()> viewChanged)
    : inputs(std::move(shellInputs)), services(std::move(shellServices)), networkRegion(std::make_shared<connection::ClientNetworkRegion>(services.secureStore)),
      _viewChanged(std::move(viewChanged)),
      _pages(services.pages) {
    if (!_pages) {
        throw std::invalid_argument("the shell needs the pages it pushes");
    }
}

std::shared_ptr<platforms::ConnectionEngine> ShellContext::engine() {
    if (!_engine) {
        _engine = services.createEngine();
    }
    return _engine;
}

QString ShellContext::text(const QString &key) const { return ui::AppText::value(state._language, key); }

QCoro::Task<void> ShellContext::laterTurn() {
    const async::Promise<void> turn;
    const auto reached = turn.future();
    // The promise is captured by value, so it lives until the turn comes.
    async::runLater([turn] { turn.complete(); });
    co_await reached;
}

std::function<QString(const QString &)> ShellContext::textLookup() const {
    // The token is taken now but tested at each call, before `this` is touched.
    return [this, token = token()](const QString &key) { return token.isAlive() ? text(key) : key; };
}

} // namespace tarvo::app
