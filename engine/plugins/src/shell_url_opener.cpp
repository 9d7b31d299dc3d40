#include "tarvo/plugins/shell_url_opener.hpp"

#include <utility>

namespace tarvo::plugins {

ShellUrlOpener::ShellUrlOpener(std::unique_ptr<ShellLauncher> launcher) : _launcher(std::move(launcher)) {}

bool ShellUrlOpener::open(const std::string& url) {
    if (!_launcher->processIsElevated()) {
        return _launcher->openFromThisProcess(url);
    }
    // Never falls back to opening from this process: the handler would run elevated.
    return _launcher->openThroughDesktopShell(url);
}

}  // namespace tarvo::plugins
