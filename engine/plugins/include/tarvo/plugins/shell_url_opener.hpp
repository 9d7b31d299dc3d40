#pragma once
// The URL opener of the Windows host. The host runs with administrator rights, and a browser
// that the host started itself would run with them too; so an elevated host hands the URL to
// the desktop shell (Explorer, which runs with the user's normal rights) and, when that is not
// possible, refuses rather than start the browser elevated.

#include "tarvo/plugins/url_launcher_plugin.hpp"

#include <memory>
#include <string>

namespace tarvo::plugins {

// The shell facilities that the decision needs; the seam that tests replace.
class ShellLauncher {
public:
    virtual ~ShellLauncher() = default;
    // True when this process runs elevated, and also when that cannot be told.
    virtual bool processIsElevated() = 0;
    // Opens the URL from this process with the same rights as this process.
    virtual bool openFromThisProcess(const std::string& url) = 0;
    // Asks the desktop shell's own dispatch object to open the URL, so the handler starts with
    // the shell's rights. False when there is no desktop shell to ask or it refused.
    virtual bool openThroughDesktopShell(const std::string& url) = 0;
};

class ShellUrlOpener final : public UrlOpener {
public:
    explicit ShellUrlOpener(std::unique_ptr<ShellLauncher> launcher);
    bool open(const std::string& url) override;

private:
    std::unique_ptr<ShellLauncher> _launcher;
};

}  // namespace tarvo::plugins
